# quorvane_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [TIMEOUT s])
# Builds a GoogleTest executable and registers its cases with CTest, each
# named after the program ("NAME.Suite.Case") and labelled with it.
# Every test program sets its environment itself (tests/support).
function(quorvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Qt5::Core)
  target_compile_definitions(${name} PRIVATE
    QUORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUORVANE_PLUGIN_DIR="${QUORVANE_PLUGIN_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS ${name})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
