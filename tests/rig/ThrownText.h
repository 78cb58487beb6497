// The text of the exception a call throws, for tests that compare messages.
#pragma once

#include <string>

namespace testsupport {

// What fn throws as an Exception, or "<nothing thrown>" when it returns.
// Other exceptions pass through.
template <typename Exception, typename Fn>
std::string thrownText(Fn fn)
{
    try {
        fn();
    } catch (const Exception &e) {
        return e.what();
    }
    return "<nothing thrown>";
}

} // namespace testsupport
