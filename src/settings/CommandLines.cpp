#include "settings/CommandLines.h"

#include <cerrno>
#include <random>

#include "foundation/tasks/SystemRandom.h"

namespace {

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Adds "--pin=<trimmed PIN>" when the trimmed PIN is not empty.
void addPin(std::vector<std::string> &args, const std::string &pin)
{
    const std::string trimmed = TrimString(pin);
    if (!trimmed.empty())
        MakeArgument(args, "pin", trimmed);
}

void addPieces(std::vector<std::string> &args, const std::string &text)
{
    for (std::string &piece : SplitArguments(text, ' '))
        args.push_back(std::move(piece));
}

std::optional<utils::sys::Process> makeScriptProcess(const std::string &script, const std::string &pin)
{
    std::vector<std::string> pieces = SplitArguments(script, ' ');
    if (pieces.empty())
        return std::nullopt;
    static const std::string placeholder = "{PIN}";
    std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    for (std::string &arg : args) {
        const auto at = arg.find(placeholder);
        if (at != std::string::npos)
            arg.replace(at, placeholder.size(), pin);
    }
    utils::sys::Process process(pieces.front(), args, {});
    process.stopSignal = 1; // SIGTERM
    return process;
}

} // namespace

void MakeArgument(std::vector<std::string> &args, std::string_view name, std::string_view value)
{
    std::string arg = "--";
    arg.append(name);
    if (!value.empty()) {
        arg.push_back('=');
        arg.append(value);
    }
    args.push_back(std::move(arg));
}

std::vector<std::string> MakeRoomArguments(const settings::RoomManagerSettings &room,
                                           const settings::WebManagerSettings &web)
{
    std::vector<std::string> args;
    addPin(args, room.pin);
    if (room.isRoomMonitorDefault)
        MakeArgument(args, "ignore-sticked-monitor");
    else
        MakeArgument(args, "monitor", room.roomMonitorId);
    const std::string ignored = GetIgnoredMonitorId(room, web);
    if (!ignored.empty())
        MakeArgument(args, "ignore_monitor", ignored);
    if (!room.roomExtArg.empty())
        addPieces(args, room.roomExtArg);
    if (room.isMasterSlaveModeEnabled)
        MakeArgument(args, "master", GetMasterArgumentValue());
    return args;
}

std::vector<std::string> MakeWebManagerArguments(const settings::RoomManagerSettings &room,
                                                 const settings::WebManagerSettings &web)
{
    std::vector<std::string> args;
    addPin(args, room.pin);
    // Without an id there is no monitor to name: the manager picks its own.
    if (!web.isWebMgrMonitorDefault && !web.webMonitorId.empty())
        MakeArgument(args, "monitor", web.webMonitorId);
    // The browser's own arguments follow a marker of their own, so that the
    // manager's parser hands them on to the embedded browser untouched.
    const std::vector<std::string> browserArgs = SplitArguments(web.argForWebDebug, ' ');
    if (!browserArgs.empty()) {
        MakeArgument(args, "webEngineArgs");
        args.insert(args.end(), browserArgs.begin(), browserArgs.end());
    }
    return args;
}

std::vector<std::string> MakeSleepModeArguments(const settings::RoomManagerSettings &room,
                                                const settings::WebManagerSettings &web)
{
    std::vector<std::string> args;
    // Minutes of the setting in seconds; 64 bits, so that no setting overflows.
    const std::int64_t timeout = static_cast<std::int64_t>(room.SleepModeTimeoutS) * 60;
    MakeArgument(args, "timeout", std::to_string(timeout));
    if (!web.webMgrUrl.empty())
        MakeArgument(args, "url", web.webMgrUrl);
    return args;
}

std::vector<std::string> MakeSlaveRoomArguments(const settings::RoomManagerSettings &room,
                                                const char *payload)
{
    std::vector<std::string> args;
    if (room.isMasterSlaveModeEnabled)
        MakeArgument(args, "slave", payload != nullptr ? payload : "");
    if (room.isSlaveHidden || room.slaveMonitorId.empty())
        MakeArgument(args, "min");
    else
        MakeArgument(args, "monitor", room.slaveMonitorId);
    MakeArgument(args, "pin", GenerateRandomPin());
    return args;
}

std::string GetIgnoredMonitorId(const settings::RoomManagerSettings &room,
                                const settings::WebManagerSettings &web)
{
    if (web.webMgrStartMode == "Auto start" && web.webMgrPosition == "Full screen" &&
        !web.webMonitorId.empty() && web.webMonitorId != room.roomMonitorId)
        return web.webMonitorId;
    return {};
}

const char *GetMasterArgumentValue() { return "mqtv"; }

std::string TrimString(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string GeneratePin(std::uint32_t seed)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t modulus = 2147483647;  // 2^31 - 1
    constexpr std::uint64_t multiplier = 16807;
    constexpr std::uint64_t bucket = 59652323;     // 36 * bucket = 2147483628
    std::uint64_t x = seed % modulus;
    if (x == 0)
        x = 1;
    std::string pin;
    while (pin.size() < 8) {
        x = (x * multiplier) % modulus;
        if (x > 36 * bucket)
            continue; // the uneven tail of the range: draw again
        pin.push_back(alphabet[(x - 1) / bucket]);
    }
    return pin;
}

std::uint32_t GetRandomPinSeed()
{
    std::uint32_t seed = 0;
    if (zr::fillFromSystemRandom(&seed, sizeof seed)) {
        std::random_device device; // the system's entropy source as well
        seed = static_cast<std::uint32_t>(device());
    }
    return seed;
}

std::string GenerateRandomPin() { return GeneratePin(GetRandomPinSeed()); }

std::optional<utils::sys::Process> MakeStartScriptProcess(const settings::RoomManagerSettings &room)
{
    return makeScriptProcess(room.startScript, room.pin);
}

std::optional<utils::sys::Process> MakeStopScriptProcess(const settings::RoomManagerSettings &room)
{
    return makeScriptProcess(room.stopScript, room.pin);
}
