# Helpers shared by the subsystem folders.

# kestrova_library(NAME <target> [DEPS <targets...>] [PARTS <subfolders...>]
#                  [UNITY])
# A library made of every .cpp file in the calling folder and in the PARTS
# subfolders named (other subfolders hold libraries of their own).
# Headers are included as "<subsystem>/<File>.h" (or "<subsystem>/<part>/<File>.h")
# from src/.
# UNITY: the library is built as a unity build (sixteen files to a batch): each
# file's share of the standard library's and Boost's templates is otherwise
# compiled again for every file: a batch halves the library's build time
# (foundation, settings and service: 133 s of processor time file by file in
# the optimised build, 61 s in batches). Only for a library whose programs do
# not depend on which of its object files they link (a unity object brings its
# batch's dependencies along, e.g. ICU into a program that must not load it),
# and whose files keep their file-scope names apart.
function(kestrova_library)
  cmake_parse_arguments(KL "UNITY" "NAME" "DEPS;PARTS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_part ${KL_PARTS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_part}/*.cpp)
  endforeach()
  file(GLOB _srcs CONFIGURE_DEPENDS ${_globs})
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT _srcs)
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${KL_NAME}_empty.cpp)
    file(WRITE ${_srcs} "// no sources yet\n")
  endif()
  add_library(${KL_NAME} STATIC ${_srcs})
  target_include_directories(${KL_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${KL_NAME} PUBLIC ${KL_DEPS})
  if(KL_UNITY)
    set_target_properties(${KL_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# Tests never write the real home folder. Those outside the rig (whose sandbox
# gives its own private home) still start Qt, which writes its QML cache and
# Mesa's shader cache to ~/.cache and data to ~/.local/share: every test of a
# build folder gets the home "<build>/test-home" instead (HOME and the XDG
# folders Qt, Mesa and fontconfig read).
set(_test_home ${PROJECT_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${_test_home})
set(KESTROVA_TEST_HOME_ENVIRONMENT
  "HOME=${_test_home};XDG_CACHE_HOME=${_test_home}/.cache;XDG_DATA_HOME=${_test_home}/.local/share;XDG_CONFIG_HOME=${_test_home}/.config")
unset(_test_home)
# The browser in the tests draws without its in-process GPU thread (Chromium's
# software compositing): on a busy machine that thread once crashed a test
# program (a segfault inside the engine early in the case, while nothing of
# the station's code had been torn down), and the tests judge what the
# station's code does with pages and windows, not how the engine draws them.
# The station runs as it ships; when the engine crashes there, the room manager
# ends with it, and the service restarts the station's programs.
set(KESTROVA_TEST_BROWSER_ENVIRONMENT "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")

# kestrova_tests(LIBS <targets...> [DEPENDS <targets...>] [SUBSYSTEM <name>])
# The GoogleTest programs of the "*_test.cpp" files in the calling folder,
# labelled with the folder's name; DEPENDS names programs the tests start, built
# before every test program. SUBSYSTEM is for the folders of one library's parts
# (tests/foundation/net): programs are named "<subsystem>_<part>_..." and carry
# both the subsystem's and the part's label.
#   "*_rig_test.cpp"  runs every case inside the test rig (private mount, net and
#                     pid namespaces, see tests/rig/sandbox; cmake/rig-test-runner
#                     starts its init, which makes it, directly).
# A line "// test-labels: a b" in a test file adds CTest labels (e.g. "tsan":
# also run in the ThreadSanitizer build). A line "// test-program: alone" makes
# the file a program of its own, "<folder>_<file>[_<label>...]_tests" or
# "..._rig_tests", <file> without its "_test" (e.g. one that changes its whole
# process before main).
# The files of a folder that run the same way (in the rig or not) and carry the
# same labels make one program, "<folder>[_<label>...]_tests" or
# "..._rig_tests", built as a unity build: most of a test file's build time is
# GoogleTest's and the standard library's headers and templates, which a batch
# of files then compiles once (measured on the test code: a third less
# compiler time than file by file with all of a program's files in one batch,
# a quarter with batches of six). kestrova_test_program(<file> <var>) names the
# program a file ("SettingsSwap_rig_test") went into. The files of one program
# share their file-scope names (anonymous namespaces included): each names its
# own helpers apart.
# Every other .cpp in the folder is support code linked into each test program;
# it is compiled once, into the object library "<folder>_test_support" (or
# "<subsystem>_<part>_test_support"), which a folder's CMakeLists may add to.
# The test programs of every label are also gathered into a target "tests-<label>"
# (see kestrova_label_targets), so that a build can make only what one label runs.
set(KESTROVA_TEST_UNITY_BATCH 0 CACHE STRING
  "Test files compiled together in one unity batch (0: a test program's files all in one)")
function(kestrova_tests)
  cmake_parse_arguments(KT "" "SUBSYSTEM" "LIBS;DEPENDS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _support EXCLUDE REGEX "_test\\.cpp$")
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(KT_PART "")
  set(_support_lib ${_folder}_test_support)
  set(_prefix ${_folder})
  if(KT_SUBSYSTEM)
    set(KT_PART ${_folder})
    set(_folder ${KT_SUBSYSTEM})
    set(_support_lib ${KT_SUBSYSTEM}_${KT_PART}_test_support)
    set(_prefix ${KT_SUBSYSTEM}_${KT_PART})
  endif()
  set(_libs ${KT_LIBS} kestrova_test_support GTest::gtest GTest::gmock)
  if(_support)
    add_library(${_support_lib} OBJECT ${_support})
    target_link_libraries(${_support_lib} PUBLIC ${_libs})
    kestrova_test_code_options(${_support_lib})
    kestrova_test_unity(${_support_lib})
    list(PREPEND _libs ${_support_lib})
  endif()
  # Each file's program: by the way it runs and its own labels.
  set(_programs "")
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    file(STRINGS ${_t} _lab REGEX "^// test-labels:")
    set(_own "")
    if(_lab)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" _lab "${_lab}")
      separate_arguments(_own UNIX_COMMAND "${_lab}")
      list(SORT _own)
    endif()
    string(REPLACE ";" "_" _key "${_own}")
    set(_exe ${_prefix})
    file(STRINGS ${_t} _alone REGEX "^// test-program: alone")
    if(_alone)
      string(REGEX REPLACE "(_rig)?_test$" "" _stem ${_name})
      string(APPEND _exe _${_stem})
    endif()
    if(_key)
      string(APPEND _exe _${_key})
    endif()
    if(_name MATCHES "_rig_test$")
      string(APPEND _exe _rig_tests)
    else()
      string(APPEND _exe _tests)
    endif()
    if(NOT _exe IN_LIST _programs)
      list(APPEND _programs ${_exe})
      set(_own_labels_${_exe} ${_own})
    endif()
    list(APPEND _files_${_exe} ${_t})
    set_property(DIRECTORY PROPERTY KESTROVA_TEST_PROGRAM_${_name} ${_exe})
  endforeach()
  foreach(_exe ${_programs})
    # Files that include Xlib come last in their program: its macros (Status,
    # None, Bool...) would change what the headers of a file after them say.
    set(_plain "")
    set(_xlib "")
    foreach(_t ${_files_${_exe}})
      file(STRINGS ${_t} _x REGEX "^#include <X11/")
      if(_x)
        list(APPEND _xlib ${_t})
      else()
        list(APPEND _plain ${_t})
      endif()
    endforeach()
    add_executable(${_exe} ${_plain} ${_xlib})
    target_link_libraries(${_exe} PRIVATE ${_libs} GTest::gtest_main)
    kestrova_test_code_options(${_exe})
    kestrova_test_unity(${_exe})
    set_property(GLOBAL APPEND PROPERTY KESTROVA_TEST_PROGRAMS ${_exe})
    if(KT_DEPENDS)
      add_dependencies(${_exe} ${KT_DEPENDS})
    endif()
    set(_labels ${_folder})
    if(KT_PART)
      list(APPEND _labels ${KT_PART})
    endif()
    list(APPEND _labels ${_own_labels_${_exe}})
    if(_exe MATCHES "_rig_tests$")
      list(APPEND _labels rig)
      add_dependencies(${_exe} rig-init)
      set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/cmake/rig-test-runner;$<TARGET_FILE:rig-init>;--keep;${PROJECT_SOURCE_DIR}/tests/rig;--")
    elseif(NOT KESTROVA_SANITIZE)
      # Each case in a /tmp of its own, which it must leave as it found it
      # (checked once, in the build the sanitizer builds' tests repeat).
      set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/cmake/private-tmp-runner")
    endif()
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${_exe}_TESTS)
    # Labels and environment are set once the cases are known: lists do not
    # survive the discovery script's PROPERTIES argument.
    set(_props ${CMAKE_CURRENT_BINARY_DIR}/${_exe}_props.cmake)
    file(GENERATE OUTPUT ${_props} CONTENT
"foreach(_case IN LISTS ${_exe}_TESTS)
  set_tests_properties(\"\${_case}\" PROPERTIES
    LABELS \"${_labels}\"
    TIMEOUT 300
    ENVIRONMENT \"KESTROVA_BUILD_DIR=${PROJECT_BINARY_DIR};KESTROVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};${KESTROVA_TEST_HOME_ENVIRONMENT};${KESTROVA_TEST_BROWSER_ENVIRONMENT}\")
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
    foreach(_label ${_labels})
      set_property(GLOBAL APPEND PROPERTY KESTROVA_LABELLED_${_label} ${_exe})
    endforeach()
  endforeach()
endfunction()

# kestrova_test_program(<file name without .cpp> <variable>)
# The test program (of the calling folder's kestrova_tests) that a test file
# went into.
function(kestrova_test_program _name _var)
  get_property(_exe DIRECTORY PROPERTY KESTROVA_TEST_PROGRAM_${_name})
  if(NOT _exe)
    message(FATAL_ERROR "no test file ${_name}.cpp in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(${_var} ${_exe} PARENT_SCOPE)
endfunction()

# kestrova_test_case_property(<file name without .cpp> <property> <value> [<case regex>])
# Sets the property on the cases of the program a test file went into (those
# whose names match the regular expression, when one is given). The cases are
# known only once the program has listed them, so the setting goes into a file
# ctest includes after the listing. One file per call: a program may have cases
# of several settings.
function(kestrova_test_case_property _name _property _value)
  kestrova_test_program(${_name} _exe)
  set(_match ".")
  if(ARGC GREATER 3)
    set(_match "${ARGV3}")
  endif()
  string(MD5 _key "${_property} ${_match}")
  set(_props ${CMAKE_CURRENT_BINARY_DIR}/${_name}_${_property}_${_key}.cmake)
  file(GENERATE OUTPUT ${_props} CONTENT
"foreach(_case IN LISTS ${_exe}_TESTS)
  if(_case MATCHES \"${_match}\")
    set_tests_properties(\"\${_case}\" PROPERTIES ${_property} ${_value})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
endfunction()

# kestrova_test_timeout(<file name without .cpp> <seconds> [<case regex>])
# The cases of the program a test file went into (those whose names match the
# regular expression, when one is given) get that time limit.
function(kestrova_test_timeout _name _seconds)
  kestrova_test_case_property(${_name} TIMEOUT ${_seconds} ${ARGN})
endfunction()

# kestrova_test_cost(<file name without .cpp> <seconds> [<case regex>])
# The cases of the program a test file went into (those whose names match the
# regular expression, when one is given) take about that long whatever the
# machine: they wait out a time the behaviour under test sets (a program that
# quits after a minute, a stop that waits half a minute). ctest starts the
# costliest cases first; in a fresh build folder, where it has measured
# nothing yet, such a case otherwise starts late in the list and runs on
# alone at the end of the step while the other cases are long done.
function(kestrova_test_cost _name _seconds)
  kestrova_test_case_property(${_name} COST ${_seconds} ${ARGN})
endfunction()

# kestrova_test_alone(<file name without .cpp> <case regex>)
# The matching cases of the program a test file went into run with no other
# case beside them: cases that flood the kernel with sockets that bind and
# close. The kernel queues the report of every socket's end on one
# machine-wide work queue per CPU, whatever the network namespace; a flood
# puts thousands in it, and every other case that waits for those reports (a
# room's message is judged only once they are read) waits behind them, up to
# the channel's bound.
function(kestrova_test_alone _name _match)
  kestrova_test_case_property(${_name} RUN_SERIAL TRUE "${_match}")
endfunction()

# Test code is built in unity batches (see kestrova_tests). GCC warns of a
# class derived from one in an anonymous namespace when both stand in an
# included file (-Wsubobject-linkage): in a batch every file is an included
# one, so the test fixtures that live in their file's anonymous namespace would
# warn.
function(kestrova_test_unity _target)
  set_target_properties(${_target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${KESTROVA_TEST_UNITY_BATCH})
  target_compile_options(${_target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Test programs' own code (not the libraries they test, which keep the build
# type's options) is built with -Og and line tables only when
# KESTROVA_TESTS_QUICK_BUILD is on: most of a test file's build time is
# GoogleTest's and the standard library's templates, whose optimisation at -O2
# takes half of it (a third of the rest is their full debug information).
# Backtraces keep their files and lines. (The option comes after the build
# type's on the command line, so it wins.) In a sanitizer build it is -O0
# instead: there the instrumented code is what -Og spends its time on (a
# sixth of a test program's build time in the AddressSanitizer build), and
# the test code's own speed hardly counts beside the sanitizers'. The
# UndefinedBehaviorSanitizer's checks stay in the libraries and programs under
# test, where the station's faults are, and leave the test code: there they
# watched GoogleTest's and the standard library's templates and the tests' own
# lines, and took a third of its build time (a quarter of the whole
# AddressSanitizer build's processor time). The AddressSanitizer stays in the
# test code: the buffers it hands to the code under test need their guard
# zones.
function(kestrova_test_code_options _target)
  if(KESTROVA_TESTS_QUICK_BUILD)
    if(KESTROVA_SANITIZE)
      target_compile_options(${_target} PRIVATE -O0 -g1)
      if(KESTROVA_SANITIZE MATCHES "undefined")
        target_compile_options(${_target} PRIVATE -fno-sanitize=undefined)
      endif()
    else()
      target_compile_options(${_target} PRIVATE -Og -g1)
    endif()
  endif()
endfunction()

# kestrova_label_targets(<labels...>)
# After every test folder: a target "tests-<label>" per label that builds the
# test programs carrying that label and every other program of the build (the
# stand-ins, helper programs and station programs the tests start), but not the
# other test programs.
function(kestrova_label_targets)
  get_property(_test_programs GLOBAL PROPERTY KESTROVA_TEST_PROGRAMS)
  set(_programs "")
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_targets})
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "EXECUTABLE" AND NOT _t IN_LIST _test_programs)
        list(APPEND _programs ${_t})
      endif()
    endforeach()
  endwhile()
  foreach(_label ${ARGN})
    get_property(_labelled GLOBAL PROPERTY KESTROVA_LABELLED_${_label})
    add_custom_target(tests-${_label})
    if(_labelled OR _programs)
      add_dependencies(tests-${_label} ${_labelled} ${_programs})
    endif()
  endforeach()
endfunction()
