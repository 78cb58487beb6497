#include "monitors/x11/OutputResolutions.h"

#include "monitors/ZR_DetectDesktopShell.h"
#include "monitors/x11/OutputModes.h"

namespace zr_x11 {

namespace {

std::string prefix(const char *operation)
{
    return std::string("ZR_Monitor::") + operation;
}

template <typename T>
kv::ZR_Result<T> failure(int32_t code, std::string text)
{
    return kv::ZR_Result<T>(false, code, std::move(text));
}

std::string sizeText(const kv::Monitor::DeviceResolution &r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height);
}

kv::Monitor::DeviceResolution toDevice(const Resolution &r)
{
    kv::Monitor::DeviceResolution d;
    d.width = r.width;
    d.height = r.height;
    return d;
}

// Steps shared by the three operations: the session test, the connection and
// the output's record. A null return means the result has been filled in.
template <typename T>
const OutputModes *findOutput(const char *operation, const std::string &name, ScreenResourcesGuard &guard,
                              std::vector<OutputModes> &records, kv::ZR_Result<T> &result)
{
    if (ZR_DetectDesktopShell::instance().isWayland()) {
        result = failure<T>(-1, prefix(operation) + " is not implemented");
        return nullptr;
    }
    if (!guard.open()) {
        result = failure<T>(-2, prefix(operation) + ": Could not connect to x11 compositor");
        return nullptr;
    }
    records = collectOutputModes(guard.display(), guard.resources());
    for (const auto &record : records)
        if (record.name == name)
            return &record;
    result = failure<T>(-3, prefix(operation) + ": Could not find need monitor info instance by name=" + name);
    return nullptr;
}

} // namespace

kv::ZR_Result<std::vector<kv::Monitor::DeviceResolution>> getDeviceResolutions(const std::string &outputName)
{
    using Value = std::vector<kv::Monitor::DeviceResolution>;
    auto result = failure<Value>(0, "");
    ScreenResourcesGuard guard;
    std::vector<OutputModes> records;
    const OutputModes *record = findOutput("getDeviceResolutions", outputName, guard, records, result);
    if (!record)
        return result;
    Value value;
    for (const auto &mode : record->modes)
        value.push_back(toDevice(mode.resolution));
    return kv::successResult(std::move(value));
}

kv::ZR_Result<kv::Monitor::DeviceResolution> getCurrentDeviceResolution(const std::string &outputName)
{
    auto result = failure<kv::Monitor::DeviceResolution>(0, "");
    ScreenResourcesGuard guard;
    std::vector<OutputModes> records;
    const OutputModes *record = findOutput("getCurrentDeviceResolution", outputName, guard, records, result);
    if (!record)
        return result;
    return kv::successResult(toDevice(record->currentMode.resolution));
}

kv::ZR_Result<void> setDeviceResolution(const std::string &outputName, const kv::Monitor::DeviceResolution &resolution)
{
    auto result = failure<void>(0, "");
    ScreenResourcesGuard guard;
    std::vector<OutputModes> records;
    const char *operation = "setDeviceResolution";
    const OutputModes *record = findOutput(operation, outputName, guard, records, result);
    if (!record)
        return result;
    for (const auto &mode : record->modes) {
        if (mode.resolution.width != resolution.width || mode.resolution.height != resolution.height)
            continue;
        if (applyOutputMode(guard.display(), guard.resources(), record->name, static_cast<RRMode>(mode.modeId)))
            return kv::successResult();
        return failure<void>(-5, prefix(operation) +
                                     ": Could not change old monitor mode to a new mode with resolution=" +
                                     sizeText(resolution) + " for monitor with name=" + outputName);
    }
    return failure<void>(-4, prefix(operation) + ": Could not find need mode info instance with resolution=" +
                                 sizeText(resolution));
}

} // namespace zr_x11
