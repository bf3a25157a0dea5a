# Every target hides its symbols: a module that links a static library exports only what is
# marked OQA_MODULE_EXPORT, so its static state (the live-object counter, caches) stays its own
# and dlclose can unload it.
function(quibl_hide_symbols target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Declares one component library together with its test binary.
#
#   quibl_component(NAME <target> DIR <folder> [DEPS <libs...>] [PRIVATE_DEPS <libs...>]
#                   [TEST_DEPS <libs...>])
#
# Sources are every *.cpp under <folder>/src, public headers live in <folder>/include, and the
# tests are every *.cpp under tests/<folder>; they form the binary <target>_tests, whose cases
# CTest discovers one by one.
function(quibl_component)
  cmake_parse_arguments(QC "" "NAME;DIR" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${QC_DIR}/src/*.cpp)
  add_library(${QC_NAME} STATIC ${_srcs})
  quibl_hide_symbols(${QC_NAME})
  target_include_directories(${QC_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/${QC_DIR}/include)
  target_link_libraries(${QC_NAME} PUBLIC ${QC_DEPS} PRIVATE ${QC_PRIVATE_DEPS})

  if(QUIBL_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${QC_DIR}/*.cpp)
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
      target_include_directories(${QC_NAME}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/${QC_DIR})
      target_link_libraries(${QC_NAME}_tests PRIVATE ${QC_NAME} ${QC_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${QC_NAME}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endif()
endfunction()

# Declares a loadable module (a shared object opened with dlopen):
#
#   quibl_module(NAME <target> SOURCES <files...> [DEPS <libs...>])
#
# It exports nothing but the entry points of cmake/module.map and resolves every symbol at link
# time.
function(quibl_module)
  cmake_parse_arguments(QM "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${QM_NAME} MODULE ${QM_SOURCES})
  quibl_hide_symbols(${QM_NAME})
  target_link_libraries(${QM_NAME} PRIVATE ${QM_DEPS})
  target_link_options(${QM_NAME} PRIVATE -Wl,--no-undefined
                      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map)
  set_target_properties(${QM_NAME} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
endfunction()
