// Browser arguments given on the room service program's command line, carried
// into the setting argForWebDebug.
#pragma once

#include <string>
#include <string_view>

namespace commons {

// The rest after "--webengine-args=" of the first of argv[1..argc-1] that
// begins with it (possibly empty); "" when there is none.
std::string ExtractWebEngineArgs(int argc, char **argv);

// Stores the value in argForWebDebug of the settings file; true on success.
bool ApplyWebEngineArgs(std::string_view value);

} // namespace commons
