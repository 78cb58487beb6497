// A point in a loop of the code under test (a listener's handler, a signal's
// slot) where that loop is held, the first time it gets there, until the test
// lets it go: what is sent meanwhile waits in the loop's queue. Header-only.
#pragma once

#include <future>

namespace testsupport {

class HoldPoint {
public:
    // From the loop: held here the first time, until released; at once after.
    void arrive()
    {
        if (arrived)
            return;
        arrived = true;
        entered.set_value();
        released.wait();
    }
    // From the test: until the loop is held here.
    void waitHeld() { held.wait(); }
    // Lets the loop go on (once; later calls do nothing).
    void release()
    {
        if (releasedOnce)
            return;
        releasedOnce = true;
        gate.set_value();
    }

private:
    bool arrived = false;
    bool releasedOnce = false;
    std::promise<void> entered;
    std::shared_future<void> held = entered.get_future().share();
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
};

} // namespace testsupport
