# Helpers shared by every directory.
set(HVX_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(HVX_SCRIPTS ${CMAKE_SOURCE_DIR}/scripts)

# hvx_add_test(NAME name COMMAND cmd args...)
# add_test, its command run under hvx-tmp (tests/ns): a /tmp, a TMPDIR and a
# PID namespace of the test's own, and the test failed for what it leaves
# there and what it leaves running.  Every test
# is added through it, or runs under hvx-tmp some other way (GoogleTest's
# cases: hvx_add_gtest); tests_wired fails naming any that does not.
function(hvx_add_test)
  cmake_parse_arguments(A "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${A_NAME} COMMAND $<TARGET_FILE:hvx-tmp> ${A_COMMAND})
endfunction()

# hvx_test_runs(target program ...)
# The test program runs these programs: each is built before the test is
# linked, and the test linked again when one changes.  A link dependency,
# not add_dependencies, which would hold the compile of the test's own
# sources back until every program is linked: the largest test files then
# compiled last, alone, in the build's last half minute.
function(hvx_test_runs target)
  foreach(p IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${p}>)
  endforeach()
endfunction()

# hvx_add_gtest(name SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# A GoogleTest executable, registered test by test with CTest. A value-
# parameterised test keeps the name its name generator gives it; the printed
# parameter value stays out of the CTest name.  Each case runs under hvx-tmp
# (hvx_add_test), as the target's emulator, which the module puts before
# the program, in the listing of the cases too.  A case that skipped and
# left something fails all the same (hvx-tmp ends by a signal, which ctest
# never counts as a skip).
function(hvx_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HVX_TEST_DIR}
                        CROSSCOMPILING_EMULATOR $<TARGET_FILE:hvx-tmp>)
  hvx_test_runs(${name} hvx-tmp)
  include(GoogleTest)
  # CTest lists the cases by running the program before the tests start; a
  # sanitized program on a loaded machine can take longer than the module's
  # five seconds to start, and a listing cut off ends the whole run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                       PROPERTIES LABELS "unit;${A_LABELS}")
endfunction()

# hvx_add_ns_test(name [PIDNS] COMMAND cmd args...)
# Runs a command in private IPC, network and mount namespaces with loopback up
# and a fresh HVX_ROOT (hvx-ns, tests/ns), so fixed ports, the port map segment
# and fixed paths never collide between tests. PIDNS adds a PID namespace, so
# signals sent by process name reach only the test's own processes.  hvx-ns
# runs under hvx-tmp (hvx_add_test), and its mount namespace keeps that /tmp.
function(hvx_add_ns_test name)
  cmake_parse_arguments(A "PIDNS" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  set(ns_opts)
  if(A_PIDNS)
    set(ns_opts --pid)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  hvx_add_test(NAME ${name} COMMAND $<TARGET_FILE:hvx-ns> ${ns_opts} ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "integration;${A_LABELS}"
    ENVIRONMENT "HVX_BIN=${CMAKE_BINARY_DIR}/bin;HVX_SRC=${CMAKE_SOURCE_DIR};HVX_TESTS=${HVX_TEST_DIR}")
endfunction()

# hvx_add_ns_gtest_cases(prefix [PIDNS] TARGET exe SUITE suite CASES name ...
#                        [SHARDED filter=n ...] [TIMEOUT s] [LABELS l ...])
# One namespaced test (hvx_add_ns_test) per GoogleTest case SUITE.name, named
# prefix_name, so that a busy machine runs them side by side rather than one
# after the other. SHARDED splits the cases a filter selects (a table of
# value-parameterised cases, say) into n tests, prefix_<filter's first
# word>_0 to _<n-1>, by GoogleTest's sharding. prefix_others runs every case
# of the program not named, so that a case added later is never left out.
# PIDNS and TIMEOUT: as for hvx_add_ns_test, for each of them.
function(hvx_add_ns_gtest_cases prefix)
  cmake_parse_arguments(A "PIDNS" "TARGET;SUITE;TIMEOUT" "CASES;SHARDED;LABELS" ${ARGN})
  set(opts)
  if(A_PIDNS)
    list(APPEND opts PIDNS)
  endif()
  if(A_TIMEOUT)
    list(APPEND opts TIMEOUT ${A_TIMEOUT})
  endif()
  set(named)
  foreach(c IN LISTS A_CASES)
    hvx_add_ns_test(${prefix}_${c} ${opts} COMMAND $<TARGET_FILE:${A_TARGET}> --gtest_filter=${A_SUITE}.${c} LABELS ${A_LABELS})
    list(APPEND named ${A_SUITE}.${c})
  endforeach()
  foreach(s IN LISTS A_SHARDED)
    string(REGEX MATCH "^(.*)=([0-9]+)$" parts ${s})
    set(filter ${CMAKE_MATCH_1})
    set(shards ${CMAKE_MATCH_2})
    string(REGEX MATCH "^[A-Za-z0-9_]+" word ${filter})
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
      hvx_add_ns_test(${prefix}_${word}_${i} ${opts} COMMAND env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${i}
        $<TARGET_FILE:${A_TARGET}> --gtest_filter=${filter} LABELS ${A_LABELS})
    endforeach()
    list(APPEND named ${filter})
  endforeach()
  list(JOIN named ":" named)
  hvx_add_ns_test(${prefix}_others ${opts} COMMAND $<TARGET_FILE:${A_TARGET}> --gtest_filter=-${named} LABELS ${A_LABELS})
endfunction()

# hvx_add_fuzzer(name SOURCES f.cpp ... LIBS lib ... [SEEDS dir] [MAX_LEN n [MAX_SEED file]])
# A libFuzzer target, run for HVX_FUZZ_SECONDS in the suite. SEEDS names a
# directory of seed inputs; new inputs go to a corpus directory in the build.
# MAX_LEN raises libFuzzer's input limit (4096 by default) for a target whose
# largest message is longer; MAX_SEED names the seed of exactly that size,
# and a test of its own checks the seed is at the limit and runs clean.
function(hvx_add_fuzzer name)
  if(NOT HVX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS;MAX_LEN;MAX_SEED" "SOURCES;LIBS" ${ARGN})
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
  set(limit)
  if(A_MAX_LEN)
    set(limit -max_len=${A_MAX_LEN})
  endif()
  hvx_add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${corpus} -max_total_time=${HVX_FUZZ_SECONDS} -rss_limit_mb=2048
               -print_final_stats=0 ${limit})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  if(A_MAX_SEED)
    if(NOT A_MAX_LEN OR NOT A_SEEDS)
      message(FATAL_ERROR "hvx_add_fuzzer(${name}): MAX_SEED needs SEEDS and MAX_LEN")
    endif()
    hvx_add_test(NAME ${name}_max_seed COMMAND ${HVX_SCRIPTS}/fuzz-max-seed $<TARGET_FILE:${name}> ${A_MAX_LEN}
                 ${A_SEEDS}/${A_MAX_SEED})
    set_tests_properties(${name}_max_seed PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()

# hvx_all_targets(var)
# Every target the tree's directories add, into var.
function(hvx_all_targets var)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# hvx_fuzz_counters_in_libraries()
# Coverage counters in the libraries, so the fuzz targets (which link them)
# can steer. Only there: in the tests and programs they cost compile time
# and run time and steer nothing. Called once, after every directory has
# added its targets.
function(hvx_fuzz_counters_in_libraries)
  hvx_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()

# hvx_gtest_programs()
# What every program linking GoogleTest shares, called once, after every
# directory has added its targets:
# - Its own sources carry no debug information.  A failure there is
#   reported by GoogleTest with its file and line, the sanitizers' reports
#   keep the lines of the product's code they pass through, and line tables
#   cost clang a third of a test file's compile time.
# - Its own sources are not optimised (-O0; gcc -Og, whose warnings need
#   the flow analysis): they hold the cases, which wait on processes and
#   sockets far more than they compute, and -O2 tripled their compile time,
#   three quarters of each build.  The product's code they test comes from
#   its libraries, optimised as shipped.
# - GoogleTest's and GoogleMock's headers, parsed once into a precompiled
#   header that every such program reuses: parsing them took a few seconds
#   in each of the hundred test files.  Clang only: gcc 12 loses the system
#   headers' mark in a precompiled header and warns (-Warray-bounds) inside
#   libstdc++, where it is silent without one.
function(hvx_gtest_programs)
  hvx_all_targets(targets)
  set(tests)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND ("GTest::gtest" IN_LIST libs OR "GTest::gtest_main" IN_LIST libs))
      list(APPEND tests ${t})
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(opt -O0)
  else()
    set(opt -Og)
  endif()
  foreach(t IN LISTS tests)
    target_compile_options(${t} PRIVATE -g0 ${opt})
  endforeach()
  if(NOT tests OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/hvx_gtest_pch.cpp "// The precompiled header's own translation unit.\n")
  add_library(hvx_gtest_pch STATIC ${CMAKE_BINARY_DIR}/hvx_gtest_pch.cpp)
  target_link_libraries(hvx_gtest_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(hvx_gtest_pch PRIVATE -g0 ${opt})
  target_precompile_headers(hvx_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  foreach(t IN LISTS tests)
    target_precompile_headers(${t} REUSE_FROM hvx_gtest_pch)
  endforeach()
endfunction()
