#include "manager/core/ZR_RoomManagerCommandLine.h"

#include <algorithm>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include "foundation/log/Logger.h"

namespace po = boost::program_options;

const std::array<ZR_RoomManagerCommandLine::Option, 7> ZR_RoomManagerCommandLine::options = {{
    {"settings", "settings", "show settings dialog on startup"},
    {"stop", "stop", "stop app"},
    {"start", "start", "start app"},
    {"restart", "restart", "restart all apps"},
    {"update-monitor-indexes", "update-monitor-indexes", "update monitor indexes info"},
    {"monitor", "monitor", "sets the monitor on which the app will be displayed"},
    {"pin", "pin", "log in to the control app by pin"},
}};

namespace {

constexpr unsigned lineLength = 80;
constexpr unsigned minDescriptionLength = 40;

bool isExclusiveCommand(const std::string &key)
{
    using CL = ZR_RoomManagerCommandLine;
    for (CL::Row row : {CL::Settings, CL::Restart, CL::Stop, CL::Start})
        if (key == CL::option(row).key)
            return true;
    return false;
}

} // namespace

ZR_RoomManagerCommandLine::ZR_RoomManagerCommandLine() : description(lineLength, minDescriptionLength)
{
    // Built once: adding the group again on every parse would list each option
    // twice, and the parser then calls every name ambiguous.
    po::options_description group("Room Manager options", lineLength, minDescriptionLength);
    group.add_options()
        (option(Monitor).definition, po::value<std::string>(), option(Monitor).description)
        (option(Pin).definition, po::value<std::string>(), option(Pin).description)
        (option(UpdateMonitorIndexes).definition, option(UpdateMonitorIndexes).description)
        (option(Restart).definition, option(Restart).description)
        (option(Start).definition, option(Start).description)
        (option(Stop).definition, option(Stop).description)
        (option(Settings).definition, option(Settings).description);
    description.add(group);
}

bool ZR_RoomManagerCommandLine::parse(int count, char **arguments)
{
    variables.clear();
    command.clear();
    if (count <= 1)
        return true;
    if (!initVariablesMap(count, arguments))
        return false;
    if (isSet(option(Pin)))
        parsePin();
    return true;
}

bool ZR_RoomManagerCommandLine::isSet(const Option &option) const
{
    return variables.count(option.key) != 0;
}

std::string ZR_RoomManagerCommandLine::GetArgument(const Option &option) const
{
    if (!isSet(option)) {
        LOG_WARNING("Couldn't get value by this option, use empty value");
        return "";
    }
    try {
        return variables[option.key].as<std::string>();
    } catch (const boost::bad_any_cast &e) {
        LOG_CRITICAL(std::string("Couldn't get value: ") + e.what());
        return "";
    }
}

std::vector<std::string> ZR_RoomManagerCommandLine::supportPrevCommandLine(int count, char **arguments) const
{
    // The arguments are taken as given (no line is rebuilt and split again, so
    // quotes and blanks inside a value stay as they are).
    std::vector<std::string> tokens;
    bool afterProgram = true;
    for (int i = 1; i < count; ++i) {
        const std::string argument = arguments[i] ? arguments[i] : "";
        if (!argument.empty() && (argument[0] == '-' || argument[0] == '/')) {
            tokens.push_back(argument);
            afterProgram = false;
        } else if (afterProgram) {
            // A value right after the program path belongs to no option.
            continue;
        } else {
            tokens.back() += "=" + argument;
        }
    }
    return tokens;
}

bool ZR_RoomManagerCommandLine::initVariablesMap(int count, char **arguments)
{
    const std::vector<std::string> tokens = supportPrevCommandLine(count, arguments);
    try {
        const int style = po::command_line_style::allow_long | po::command_line_style::allow_short |
                          po::command_line_style::allow_dash_for_short |
                          po::command_line_style::allow_slash_for_short |
                          po::command_line_style::long_allow_adjacent |
                          po::command_line_style::long_allow_next |
                          po::command_line_style::short_allow_adjacent |
                          po::command_line_style::short_allow_next | po::command_line_style::allow_sticky |
                          po::command_line_style::allow_guessing;
        po::parsed_options parsed = po::command_line_parser(tokens).options(description).style(style).run();

        bool kept = false;
        auto &found = parsed.options;
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const po::option &o) {
                                       if (!isExclusiveCommand(o.string_key))
                                           return false;
                                       if (kept)
                                           return true;
                                       kept = true;
                                       command = o.string_key;
                                       return false;
                                   }),
                    found.end());

        po::store(parsed, variables);
        po::notify(variables);
    } catch (const po::error &e) {
        LOG_ERROR(std::string("Can't parse arguments: ") + e.what());
        variables.clear();
        command.clear();
        return false;
    }
    return true;
}

void ZR_RoomManagerCommandLine::parsePin()
{
    if (GetArgument(option(Pin)).size() > maxPinLength) {
        LOG_ERROR("clPin isn't valid, because length more then 8");
        variables.erase(option(Pin).key);
    }
}
