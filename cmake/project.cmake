# Helpers shared by every folder's CMakeLists.txt.
include(GoogleTest)

# cam_test(NAME SOURCES a.cpp b.cpp LIBS x y)
# One GoogleTest executable; its cases are listed to ctest when the tests run, not at build time.
function(cam_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/platform/settings/testing/private_store.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CAM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CAM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "CAM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# cam_fuzz(NAME SOURCES a.cpp LIBS x): a libFuzzer target, built only with CAM_FUZZ=ON.
function(cam_fuzz name)
  if(NOT CAM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# cam_bench(NAME SOURCES a.cpp LIBS x): a Google Benchmark program, built only with CAM_BENCH=ON.
function(cam_bench name)
  if(NOT CAM_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE CAM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
