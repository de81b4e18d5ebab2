# quorvane_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l])
# Builds a GoogleTest executable and registers its cases with CTest.
# Every test runs with the offscreen platform plug-in and its own config folder.
function(quorvane_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Qt5::Core)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config;QUORVANE_PLUGINS=${QUORVANE_PLUGIN_DIR}:${CMAKE_BINARY_DIR}/test-plugins;QUORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
