// Runs a piece of a test in a forked child, so that process-wide state
// (logging facilities, static pools) starts fresh for it.
#pragma once

#include <functional>

namespace testsupport {

// Forks; the child runs body and exits with 0 when no assertion of the test
// has failed in it. Returns true when the child exited with 0.
bool runInChild(const std::function<void()> &body);

} // namespace testsupport
