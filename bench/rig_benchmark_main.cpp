// main() of the benchmarks that run inside the test rig (needs root): started
// outside it, the program enters the rig's sandbox first (private /tmp,
// settings folder, ports and pid namespace), then runs its benchmarks.
#include <benchmark/benchmark.h>

#include "rig/TestSupport.h"

int main(int argc, char **argv)
{
    testsupport::enterRig(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
