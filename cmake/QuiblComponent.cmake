# Every target hides its symbols: a module that links a static library exports only what is
# marked OQA_MODULE_EXPORT, so its static state (the live-object counter, caches) stays its own
# and dlclose can unload it.
function(quibl_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Test code compiles without optimisation in every tree: the code under test keeps the tree's own
# level, while test sources (many small cases, mocks, matchers) build about three times faster at
# -O0, which is most of a test tree's build time.
# In the AddressSanitizer tree the test code itself is checked by AddressSanitizer only: the
# undefined-behaviour checks stay on the code under test, where they matter, and cost twice the
# compile time of a test batch. Test programs there are linked as position-dependent executables:
# the sanitizers' metadata gives a position-independent test binary a million relocations, which
# every one of its processes (one per case) applied at start.
function(quibl_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  if(QUIBL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# Declares one component library together with its test binary.
#
#   quibl_component(NAME <target> DIR <folder> [DEPS <libs...>] [PRIVATE_DEPS <libs...>]
#                   [TEST_DEPS <libs...>] [NOSANITIZE_TESTS <gtest filter>] [THREADED])
#
# Sources are every *.cpp under <folder>/src, public headers live in <folder>/include, and the
# tests are every *.cpp under tests/<folder> except tests/<folder>/test_modules (sources of
# modules the tests load); they form the binary <target>_tests, whose cases CTest discovers one
# by one, labelled unit. Cases matching NOSANITIZE_TESTS (crash tests whose signal path the
# sanitizers disturb) are labelled nosanitize instead. THREADED labels the cases `threaded` as
# well and adds the binary to the target `threaded_tests`, which the ThreadSanitizer tree builds
# and runs.
function(quibl_component)
  cmake_parse_arguments(QC "THREADED" "NAME;DIR;NOSANITIZE_TESTS" "DEPS;PRIVATE_DEPS;TEST_DEPS"
                        ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${QC_DIR}/src/*.cpp)
  add_library(${QC_NAME} STATIC ${_srcs})
  quibl_hide_symbols(${QC_NAME})
  target_include_directories(${QC_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/${QC_DIR}/include)
  target_link_libraries(${QC_NAME} PUBLIC ${QC_DEPS} PRIVATE ${QC_PRIVATE_DEPS})

  if(QUIBL_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${QC_DIR}/*.cpp)
    list(FILTER _tests EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${QC_DIR}/test_modules/")
    # A component nested in this one's folder has its own tests.
    file(GLOB _nested LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${QC_DIR}/*)
    foreach(_sub IN LISTS _nested)
      if(EXISTS ${_sub}/CMakeLists.txt AND NOT _sub STREQUAL ${PROJECT_SOURCE_DIR}/${QC_DIR})
        file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_sub})
        list(FILTER _tests EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${_rel}/")
      endif()
    endforeach()
    if(_tests)
      add_executable(${QC_NAME}_tests ${_tests})
      quibl_test_code(${QC_NAME}_tests)
      target_include_directories(${QC_NAME}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/${QC_DIR})
      target_link_libraries(${QC_NAME}_tests PRIVATE ${QC_NAME} ${QC_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      # Test discovery cannot pass a list of labels: a filter splits the crash tests off, and a
      # CTest script read after the discovered cases adds `threaded` to them.
      if(QC_NOSANITIZE_TESTS)
        quibl_discover_tests(${QC_NAME}_tests TEST_LIST ${QC_NAME}_tests_TESTS
                             TEST_FILTER "-${QC_NOSANITIZE_TESTS}"
                             PROPERTIES LABELS unit TIMEOUT 300)
        gtest_discover_tests(${QC_NAME}_tests DISCOVERY_TIMEOUT 60
                             TEST_LIST ${QC_NAME}_tests_NOSANITIZE
                             TEST_FILTER "${QC_NOSANITIZE_TESTS}"
                             PROPERTIES LABELS nosanitize TIMEOUT 300)
      else()
        quibl_discover_tests(${QC_NAME}_tests TEST_LIST ${QC_NAME}_tests_TESTS
                             PROPERTIES LABELS unit TIMEOUT 300)
      endif()
      if(QC_THREADED)
        set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${QC_NAME}_tests_labels.cmake)
        file(WRITE ${_labels_file}
             "if(${QC_NAME}_tests_TESTS)\n"
             "  set_tests_properties(\${${QC_NAME}_tests_TESTS} PROPERTIES LABELS \"unit;threaded\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
        if(NOT TARGET threaded_tests)
          add_custom_target(threaded_tests)
        endif()
        add_dependencies(threaded_tests ${QC_NAME}_tests)
      endif()
    endif()
  endif()
endfunction()

# Declares a loadable module (a shared object opened with dlopen):
#
#   quibl_module(NAME <target> SOURCES <files...> [DEPS <libs...>] [EXPORTS <names...>])
#
# It exports nothing but the entry points of cmake/module.map and resolves every symbol at link
# time. With tests on, the test <target>_exports checks that its defined dynamic symbols are
# exactly EXPORTS (by default both entry points).
function(quibl_module)
  cmake_parse_arguments(QM "" "NAME" "SOURCES;DEPS;EXPORTS" ${ARGN})
  if(NOT QM_EXPORTS)
    set(QM_EXPORTS oqaGetObjectFactory oqaCanUnloadModule)
  endif()
  add_library(${QM_NAME} MODULE ${QM_SOURCES})
  quibl_hide_symbols(${QM_NAME})
  target_link_libraries(${QM_NAME} PRIVATE ${QM_DEPS})
  target_link_options(${QM_NAME} PRIVATE
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map)
  # clang links its sanitizers' runtime into the programs only: a module of the fuzz tree leaves
  # those symbols to the program that loads it.
  if(NOT QUIBL_FUZZ)
    target_link_options(${QM_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${QM_NAME} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
  if(QUIBL_TESTS)
    string(REPLACE ";" "," _exports "${QM_EXPORTS}")
    add_test(NAME ${QM_NAME}_exports
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:${QM_NAME}>
                     "-DEXPECTED=${_exports}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckModuleExports.cmake)
    set_tests_properties(${QM_NAME}_exports PROPERTIES LABELS unit TIMEOUT 60)
  endif()
endfunction()

# Registers a GoogleTest binary's cases with CTest:
#
#   quibl_discover_tests(<target> [TEST_LIST <var>] [TEST_FILTER <filter>] [TEST_PREFIX <prefix>]
#                        [PER_CASE <filter>] [PROPERTIES <name> <value>...])
#
# In the normal tree every case is a test of its own (gtest_discover_tests). In the sanitizer
# trees (QUIBL_TESTS_PER_SUITE) every suite is one test, run in one process: there a process
# spends about 0.3 CPU-seconds starting and checking for leaks at exit, more than most cases take.
# Cases that need a process of their own (PER_CASE, a positive filter) stay one test each. The
# suites are listed after the binary is linked; TEST_LIST names the registered tests as with
# gtest_discover_tests, so CTest scripts read after it can add labels.
function(quibl_discover_tests target)
  cmake_parse_arguments(QD "" "TEST_LIST;TEST_FILTER;TEST_PREFIX;PER_CASE" "PROPERTIES" ${ARGN})
  if(NOT QD_TEST_LIST)
    set(QD_TEST_LIST ${target}_TESTS)
  endif()
  if(NOT QUIBL_TESTS_PER_SUITE)
    # Every case is a process of its own already: PER_CASE has nothing to add.
    set(_args TEST_LIST ${QD_TEST_LIST} DISCOVERY_TIMEOUT 60)
    if(QD_TEST_FILTER)
      list(APPEND _args TEST_FILTER "${QD_TEST_FILTER}")
    endif()
    if(QD_TEST_PREFIX)
      list(APPEND _args TEST_PREFIX ${QD_TEST_PREFIX})
    endif()
    gtest_discover_tests(${target} ${_args} PROPERTIES ${QD_PROPERTIES})
    return()
  endif()

  # The suite filter: everything the caller's (negative) filter admits, minus the per-case cases.
  set(_negative "")
  if(QD_TEST_FILTER)
    if(NOT QD_TEST_FILTER MATCHES "^-")
      message(FATAL_ERROR "quibl_discover_tests(${target}): TEST_FILTER must be negative")
    endif()
    string(SUBSTRING "${QD_TEST_FILTER}" 1 -1 _negative)
  endif()
  if(QD_PER_CASE)
    set(_args TEST_LIST ${QD_TEST_LIST}_PER_CASE DISCOVERY_TIMEOUT 60)
    if(_negative)
      list(APPEND _args TEST_FILTER "${QD_PER_CASE}-${_negative}")
    else()
      list(APPEND _args TEST_FILTER "${QD_PER_CASE}")
    endif()
    if(QD_TEST_PREFIX)
      list(APPEND _args TEST_PREFIX ${QD_TEST_PREFIX})
    endif()
    gtest_discover_tests(${target} ${_args} PROPERTIES ${QD_PROPERTIES})
    if(_negative)
      set(_negative "${_negative}:${QD_PER_CASE}")
    else()
      set(_negative "${QD_PER_CASE}")
    endif()
  endif()

  set(_minus "")
  if(_negative)
    set(_minus "-${_negative}")
  endif()
  set(_suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(_include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${target}>
                             -DSUITES_FILE=${_suites_file} "-DFILTER=*${_minus}"
                             -DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
                             -P ${PROJECT_SOURCE_DIR}/cmake/ListTestSuites.cmake
                     BYPRODUCTS ${_suites_file} VERBATIM)
  # A suite runs many cases: its limit is a multiple of a case's.
  set(_props "")
  set(_key "")
  foreach(_item IN LISTS QD_PROPERTIES)
    if(_key STREQUAL "")
      set(_key "${_item}")
    else()
      if(_key STREQUAL "TIMEOUT")
        math(EXPR _item "${_item} * 3")
      endif()
      string(APPEND _props " \"${_key}\" \"${_item}\"")
      set(_key "")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${_include_file} CONTENT
"if(EXISTS \"${_suites_file}\")
  include(\"${_suites_file}\")
  set(${QD_TEST_LIST} \"\")
  foreach(_suite IN LISTS _quibl_suites)
    set(_name \"${QD_TEST_PREFIX}\${_suite}\")
    add_test(\"\${_name}\" \"$<TARGET_FILE:${target}>\" \"--gtest_filter=\${_suite}.*${_minus}\")
    set_tests_properties(\"\${_name}\" PROPERTIES${_props})
    list(APPEND ${QD_TEST_LIST} \"\${_name}\")
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include_file})
endfunction()
