# The options of the builds (sourced by run-station and run-tests). Both
# commands build the station in build/main with the same options, so that
# neither rebuilds what the other built there.
#   build_options       every build: warnings as errors, the test programs'
#                       own code built quickly (-Og, line tables only), the fastest linker
#                       present (the test programs are many and large)
#   main_build_type     build/main's build type
#   main_options        build/main's: that build type and everything on
#                       (programs, tests, benchmarks), given on every configure
#                       step whatever the folder's cache holds from an earlier
#                       one (e.g. a build of the programs only); the programs
#                       optimised as the install build makes them, with line
#                       tables and function names only (-g1: what the crash
#                       dumps' stacks and a sanitizer's report need; the full
#                       debug information took a fifth of the compile time)
_linker=""
if command -v ld.lld >/dev/null; then _linker=lld
elif command -v ld.gold >/dev/null; then _linker=gold
fi
build_options=(-G Ninja -DKESTROVA_WERROR=ON -DKESTROVA_TESTS_QUICK_BUILD=ON -DKESTROVA_LINKER="$_linker")
main_build_type=RelWithDebInfo
main_options=(-DCMAKE_BUILD_TYPE="$main_build_type" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKESTROVA_GUI=ON -DKESTROVA_TESTS=ON -DKESTROVA_BENCH=ON
              -DKESTROVA_FUZZ=OFF -DKESTROVA_SANITIZE=)
unset _linker
