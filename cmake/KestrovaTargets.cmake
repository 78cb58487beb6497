# Helpers shared by the subsystem folders.

# kestrova_library(NAME <target> [DEPS <targets...>] [PARTS <subfolders...>])
# A library made of every .cpp file in the calling folder and in the PARTS
# subfolders named (other subfolders hold libraries of their own).
# Headers are included as "<subsystem>/<File>.h" (or "<subsystem>/<part>/<File>.h")
# from src/.
function(kestrova_library)
  cmake_parse_arguments(KL "" "NAME" "DEPS;PARTS" ${ARGN})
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
endfunction()

# kestrova_tests(LIBS <targets...> [DEPENDS <targets...>] [SUBSYSTEM <name>])
# One GoogleTest program per "*_test.cpp" file in the calling folder, named
# "<folder>_<file>" and labelled with the folder's name; DEPENDS names programs
# the tests start, built before every test program. SUBSYSTEM is for the folders
# of one library's parts (tests/foundation/net): programs are named
# "<subsystem>_<file>" and carry both the subsystem's and the part's label.
#   "*_rig_test.cpp"  runs every case inside the test rig (private mount, net and
#                     pid namespaces, see tests/rig/sandbox).
# A line "// test-labels: a b" in a test file adds CTest labels (e.g. "tsan":
# also run in the ThreadSanitizer build).
# Every other .cpp in the folder is support code linked into each test program.
function(kestrova_tests)
  cmake_parse_arguments(KT "" "SUBSYSTEM" "LIBS;DEPENDS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _support EXCLUDE REGEX "_test\\.cpp$")
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(KT_PART "")
  if(KT_SUBSYSTEM)
    set(KT_PART ${_folder})
    set(_folder ${KT_SUBSYSTEM})
  endif()
  foreach(_t ${_tests})
    get_filename_component(_name ${_t} NAME_WE)
    set(_exe ${_folder}_${_name})
    add_executable(${_exe} ${_t} ${_support})
    target_link_libraries(${_exe} PRIVATE ${KT_LIBS} kestrova_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    if(KT_DEPENDS)
      add_dependencies(${_exe} ${KT_DEPENDS})
    endif()
    set(_labels ${_folder})
    if(KT_PART)
      list(APPEND _labels ${KT_PART})
    endif()
    file(STRINGS ${_t} _lab REGEX "^// test-labels:")
    if(_lab)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" _lab "${_lab}")
      separate_arguments(_lab UNIX_COMMAND "${_lab}")
      list(APPEND _labels ${_lab})
    endif()
    if(_name MATCHES "_rig_test$")
      list(APPEND _labels rig)
      add_dependencies(${_exe} rig-init)
      set_target_properties(${_exe} PROPERTIES CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/tests/rig/sandbox;--init;$<TARGET_FILE:rig-init>;--")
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
    ENVIRONMENT \"KESTROVA_BUILD_DIR=${PROJECT_BINARY_DIR};KESTROVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}\")
endforeach()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props})
  endforeach()
endfunction()
