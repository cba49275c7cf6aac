# Two precompiled headers shared by every component: one for the libraries,
# one for the test binaries. Built once each instead of once per target.
add_library(kovra_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch.cpp)
target_link_libraries(kovra_pch PRIVATE Threads::Threads)
target_precompile_headers(kovra_pch PRIVATE <nlohmann/json.hpp> <string> <vector> <optional> <expected>)
if(KOVRA_BUILD_TESTS)
  add_library(kovra_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch/pch.cpp)
  target_link_libraries(kovra_test_pch PRIVATE Threads::Threads GTest::gtest GTest::gmock)
  target_precompile_headers(kovra_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <string> <vector> <optional> <expected>)
endif()

# The cost table ctest reads once it has listed a test binary's cases.
set(KOVRA_TEST_COSTS ${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

# kovra_test_costs(<test binary>): once ctest has listed the binary's cases,
# the cases known to take long get their cost from cmake/test_costs.cmake,
# so that a run without timings of its own (a fresh clone) starts them
# first instead of finding them at the end of its queue.
function(kovra_test_costs target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_costs.cmake)
  file(WRITE ${file} "set(kovra_test_binary ${target})\nset(kovra_listed_tests \"\${${target}_TESTS}\")\n"
    "include(\"${KOVRA_TEST_COSTS}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kovra_unity(<target>): compile the target's sources in batches when the
# unity build is on.
function(kovra_unity target)
  if(KOVRA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${KOVRA_UNITY_BATCH_SIZE})
  endif()
endfunction()

# kovra_component(<name> [DEPS <component>...] [LIBS <library>...] [TEST_LIBS <library>...])
#
# Declares the static library of one component from components/<name>:
# sources are src/*.cpp, the public headers live in include/, and tests/*.cpp
# become the test binary <name>_tests, registered with CTest.
# Dependencies on other components are named explicitly so the layering stays
# visible in each component's CMakeLists.txt.
function(kovra_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  add_library(kovra::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_LIBS} Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM kovra_pch)
  kovra_unity(${name})

  if(KOVRA_BUILD_TESTS)
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      target_include_directories(${name}_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(${name}_tests PRIVATE ${name} kovra_testing ${ARG_TEST_LIBS}
        GTest::gtest GTest::gmock GTest::gtest_main)
      target_precompile_headers(${name}_tests REUSE_FROM kovra_test_pch)
      kovra_unity(${name}_tests)
      gtest_discover_tests(${name}_tests
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS ${name})
      kovra_test_costs(${name}_tests)
    endif()
  endif()
endfunction()
