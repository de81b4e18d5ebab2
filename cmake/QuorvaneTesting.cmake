# quorvane_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [TIMEOUT s] [NAMESPACE])
# Builds a GoogleTest executable and registers its cases with CTest, each
# named after the program ("NAME.Suite.Case") and labelled with it.
# Every test program sets its environment itself (tests/support).
function(quorvane_add_test name)
  cmake_parse_arguments(T "NAMESPACE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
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
  set(mode POST_BUILD)
  if(T_NAMESPACE)
    # ctest runs the program (listing its cases too) through the wrapper;
    # listing at test time keeps a machine without namespaces building.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_SOURCE_DIR}/tests/peers/ws_namespace.sh;--cert-cache;${CMAKE_BINARY_DIR}/ws-test-certs")
    set(mode PRE_TEST)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${mode}
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# quorvane_add_namespace_test(NAME SOURCES ... LIBS ... [LABELS l] [TIMEOUT s])
# The same for the web-service test programs, which ctest runs inside
# tests/peers/ws_namespace.sh: the services' public host names resolve to
# 127.0.0.1 there and the test CA is a system root.
function(quorvane_add_namespace_test name)
  quorvane_add_test(${name} NAMESPACE ${ARGN})
endfunction()
