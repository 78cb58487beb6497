#include "manager/window/ZRQActivityModeInfo.h"

#include <QQmlContext>
#include <QQmlEngine>

ZRQActivityModeInfo::ZRQActivityModeInfo(QQmlEngine *engine, QObject *parent) : QObject(parent)
{
    retranslate();
    engine->rootContext()->setContextProperty(QStringLiteral("weekDayModel"), &m_weekDays);
    for (int hour = 0; hour < 24; ++hour)
        m_timesOptions.append(QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')));
    engine->rootContext()->setContextProperty(QStringLiteral("timesOptions"), QVariant(m_timesOptions));
}

void ZRQActivityModeInfo::setStartTime(const QString &startTime)
{
    if (m_startTime == startTime)
        return;
    m_startTime = startTime;
    emit startTimeChanged(m_startTime);
}

void ZRQActivityModeInfo::setEndTime(const QString &endTime)
{
    if (m_endTime == endTime)
        return;
    m_endTime = endTime;
    emit endTimeChanged(m_endTime);
}

void ZRQActivityModeInfo::setIsActivityModeActive(bool active)
{
    if (m_isActivityModeActive == active)
        return;
    m_isActivityModeActive = active;
    emit activityModeActiveChanged(m_isActivityModeActive);
}

void ZRQActivityModeInfo::loadFromSettings(const settings::SettingsPair &record)
{
    const QString start = QString::fromStdString(record.room.activityStartTime);
    if (m_timesOptions.contains(QVariant(start)))
        setStartTime(start);
    const QString end = QString::fromStdString(record.room.activityEndTime);
    if (m_timesOptions.contains(QVariant(end)))
        setEndTime(end);
    setIsActivityModeActive(record.room.isActivitySettingsEnabled);
    m_weekDays.setDays(record.room.monitorActivitySchedule);
}

void ZRQActivityModeInfo::saveToSettings(settings::SettingsPair &record) const
{
    record.room.isActivitySettingsEnabled = m_isActivityModeActive;
    std::vector<bool> days = m_weekDays.days();
    if (record.room.monitorActivitySchedule.size() == days.size())
        record.room.monitorActivitySchedule = std::move(days);
    record.room.activityStartTime = m_startTime.toStdString();
    record.room.activityEndTime = m_endTime.toStdString();
}

void ZRQActivityModeInfo::retranslate()
{
    m_weekDays.retranslate();
}
