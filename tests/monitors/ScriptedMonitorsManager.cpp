#include "ScriptedMonitorsManager.h"

#include "foundation/tasks/TaskManager.h"
#include "monitors/ZR_LinuxMonitorsManagerFactory.h"

ScriptedMonitorsManager::ScriptedMonitorsManager(std::vector<ScriptedMonitor> script, bool failFirst)
    : m_script(std::move(script)), m_failing(failFirst)
{
    MonitorObjects first;
    if (getMonitors(first)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_monitors = std::move(first);
        calculateVirtualGeometry(m_virtualGeometry);
    }
    m_failing = false;
}

ScriptedMonitorsManager::~ScriptedMonitorsManager()
{
    if (m_statePollTask)
        m_statePollTask->stop(true);
}

std::shared_ptr<ScriptedMonitorsManager> ScriptedMonitorsManager::create(std::vector<ScriptedMonitor> script,
                                                                         bool failFirst)
{
    auto manager = std::make_shared<zr::detail::SH<ScriptedMonitorsManager>>(std::move(script), failFirst);
    manager->createTasks();
    return manager;
}

void ScriptedMonitorsManager::setScript(std::vector<ScriptedMonitor> script)
{
    std::lock_guard<std::mutex> lock(m_scriptMutex);
    m_script = std::move(script);
}

void ScriptedMonitorsManager::setFailing(bool failing)
{
    std::lock_guard<std::mutex> lock(m_scriptMutex);
    m_failing = failing;
}

void ScriptedMonitorsManager::setPolledState(MonitorsState state)
{
    m_polledState.store(state);
}

void ScriptedMonitorsManager::setPollHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_scriptMutex);
    m_pollHook = std::move(hook);
}

void ScriptedMonitorsManager::queueMarker()
{
    m_notifier->addEvent(&EventListener::onMonitorsStateChanged, TurnedOff);
}

void ScriptedMonitorsManager::createTasks()
{
    createTasksBase();
    if (m_statePollTask)
        m_statePollTask->start(std::chrono::nanoseconds(0));
}

bool ScriptedMonitorsManager::getMonitors(MonitorObjects &monitors)
{
    std::vector<ScriptedMonitor> script;
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        if (m_failing)
            return false;
        script = m_script;
    }
    for (const auto &s : script) {
        const auto working = s.workingArea == kv::Geometry<long>() ? s.geometry : s.workingArea;
        monitors.push_back(std::make_shared<ZR_Monitor>(s.id, s.name, s.driver, s.geometry, working, s.index,
                                                        s.primary, s.scale, s.orientation));
    }
    storeMaxResolution(monitors);
    return true;
}

bool ScriptedMonitorsManager::updateMonitorsState()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        hook = m_pollHook;
    }
    if (hook)
        hook();
    m_monitorsState.store(m_polledState.load());
    ++m_polls;
    return true;
}

kv::ZR_Result<void> ScriptedMonitorsManager::setMonitorsState(MonitorsState state)
{
    m_monitorsState.store(state);
    return kv::successResult();
}
