// The settings window on a 1920x1080 Xvfb screen: full size, all pages shot.
#include <gtest/gtest.h>

#include "Screenshots.h"

TEST(ScreenshotsFullHd, AllPagesInEveryLanguage) { windowtest::shootAllPages("1920x1080"); }
