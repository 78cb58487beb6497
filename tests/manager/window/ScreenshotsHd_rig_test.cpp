// The settings window on a 1280x720 Xvfb screen: the window takes the screen's
// height, OK and CANCEL stay reachable and the page area scrolls.
#include <gtest/gtest.h>

#include "Screenshots.h"

TEST(ScreenshotsHd, AllPagesInEveryLanguage) { windowtest::shootAllPages("1280x720"); }
