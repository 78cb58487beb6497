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
#                       one (e.g. a build of the programs only)
_linker=""
if command -v ld.lld >/dev/null; then _linker=lld
elif command -v ld.gold >/dev/null; then _linker=gold
fi
build_options=(-G Ninja -DKESTROVA_WERROR=ON -DKESTROVA_TESTS_QUICK_BUILD=ON -DKESTROVA_LINKER="$_linker")
main_build_type=RelWithDebInfo
main_options=(-DCMAKE_BUILD_TYPE="$main_build_type" -DKESTROVA_GUI=ON -DKESTROVA_TESTS=ON -DKESTROVA_BENCH=ON
              -DKESTROVA_FUZZ=OFF -DKESTROVA_SANITIZE=)
unset _linker
