// ZR_RoomManagerCommandLine: the room manager's command line. Seven options
// written with "--" (unambiguous abbreviations accepted, a value after "=" or
// as the next argument): the exclusive commands "settings", "stop", "start"
// and "restart" (only the first given survives a parse), the switch
// "update-monitor-indexes", and the values "monitor" and "pin" (a PIN longer
// than 8 bytes is dropped).
//
// Errors: nothing is thrown. `parse` answers false for a command line the
// parser refuses (and then nothing takes effect); every problem is written to
// the application log.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

class ZR_RoomManagerCommandLine {
public:
    struct Option {
        const char *key;
        const char *definition;
        const char *description;
    };

    enum Row : std::size_t {
        Settings = 0,
        Stop,
        Start,
        Restart,
        UpdateMonitorIndexes,
        Monitor,
        Pin,
    };

    static const std::array<Option, 7> options;
    static const Option &option(Row row) { return options[row]; }

    // Longest PIN kept, in bytes.
    static constexpr std::size_t maxPinLength = 8;

    ZR_RoomManagerCommandLine();

    // True when there was nothing to parse or the parse succeeded.
    bool parse(int count, char **arguments);
    bool isSet(const Option &option) const;
    std::string GetArgument(const Option &option) const;
    std::string getCommand() const { return command; }

private:
    // The arguments after the program path as the parser takes them: a value
    // argument (one not starting with "-" or "/") is joined with "=" to the
    // argument before it; one right after the program path is dropped.
    std::vector<std::string> supportPrevCommandLine(int count, char **arguments) const;
    bool initVariablesMap(int count, char **arguments);
    void parsePin();

    boost::program_options::options_description description;
    boost::program_options::variables_map variables;
    std::string command;
};
