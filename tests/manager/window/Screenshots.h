// Screenshots of the settings window's five pages under Xvfb, in all six
// languages, saved into "screenshots/" of the test's build folder.
#pragma once

#include <string>

namespace windowtest {

// Runs inside a test: starts Xvfb of the given size ("1920x1080"), shows the
// real window, checks that OK and CANCEL are on screen and saves the pages.
void shootAllPages(const std::string &screenSize);

} // namespace windowtest
