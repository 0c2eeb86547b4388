# Helpers shared by every directory.
set(HVX_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(HVX_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts)

# hvx_add_gtest(name SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# A GoogleTest executable, registered test by test with CTest. A value-
# parameterised test keeps the name its name generator gives it; the printed
# parameter value stays out of the CTest name.
function(hvx_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HVX_TEST_DIR})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES LABELS "unit;${A_LABELS}")
endfunction()

# hvx_add_ns_test(name [PIDNS] COMMAND cmd args...)
# Runs a command in private IPC, network and mount namespaces with loopback up
# and a fresh HVX_ROOT (scripts/hvx-ns), so fixed ports, the port map segment
# and fixed paths never collide between tests. PIDNS adds a PID namespace, so
# signals sent by process name reach only the test's own processes.
function(hvx_add_ns_test name)
  cmake_parse_arguments(A "PIDNS" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  set(ns_opts)
  if(A_PIDNS)
    set(ns_opts --pid)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_test(NAME ${name} COMMAND ${HVX_SCRIPTS}/hvx-ns ${ns_opts} ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "integration;${A_LABELS}"
    ENVIRONMENT "HVX_BIN=${CMAKE_BINARY_DIR}/bin;HVX_SRC=${CMAKE_SOURCE_DIR};HVX_TESTS=${HVX_TEST_DIR}")
endfunction()

# hvx_add_fuzzer(name SOURCES f.cpp ... LIBS lib ... [SEEDS dir])
# A libFuzzer target, run for HVX_FUZZ_SECONDS in the suite. SEEDS names a
# directory of seed inputs; new inputs go to a corpus directory in the build.
function(hvx_add_fuzzer name)
  if(NOT HVX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS} -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HVX_TEST_DIR})
  set(corpus)
  if(A_SEEDS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    set(corpus ${work} ${A_SEEDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${corpus} -max_total_time=${HVX_FUZZ_SECONDS} -rss_limit_mb=2048
           -print_final_stats=0)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
