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
  target_include_directories(${QC_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/${QC_DIR}/include)
  target_link_libraries(${QC_NAME} PUBLIC ${QC_DEPS} PRIVATE ${QC_PRIVATE_DEPS})

  if(QUIBL_TESTS)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${QC_DIR}/*.cpp)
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
