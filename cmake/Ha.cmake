# Build helpers shared by every directory.

# Adds every immediate subdirectory that has a CMakeLists.txt, in name order.
# Each directory that only groups others calls this and nothing else.
function(ha_add_subdirs)
  # CONFIGURE_DEPENDS: a directory added after the first configure is picked up
  # by the next build without a manual re-run of cmake.
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# ha_gtest(<target> SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...] [TIMEOUT s]
#          [RUN_SERIAL] [ENV VAR=value ...])
# LABELS takes one label: a second one would be read as a property name by
# gtest_discover_tests.
# One GoogleTest executable; every TEST becomes its own CTest test so ctest -j
# spreads them. Programs the test drives are found through HA_BUILD_BIN (the
# build tree's bin directory) in the environment.
function(ha_gtest target)
  cmake_parse_arguments(A "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Test support is included from the source root ("tests/...").
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Error-log entries of tests stay in the build tree unless a test picks its own
  # file. The environment goes through a launcher: gtest_discover_tests splits a list
  # given as the ENVIRONMENT property, and the launcher also serves discovery.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;HA_BUILD_BIN=${CMAKE_BINARY_DIR}/bin;HA_SOURCE_DIR=${CMAKE_SOURCE_DIR};KZ_FFDC_ERRLOG=${CMAKE_BINARY_DIR}/test-errlog;KZ_FFDC_SYSLOG=0;${A_ENV}")
  set(_props TIMEOUT ${A_TIMEOUT})
  list(LENGTH A_LABELS _nlabels)
  if(_nlabels GREATER 1)
    message(FATAL_ERROR "ha_gtest(${target}): give at most one label")
  elseif(A_LABELS)
    list(APPEND _props LABELS "${A_LABELS}")
  endif()
  if(A_RUN_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${_props})
endfunction()

# ha_program(<target> SOURCES ... [LIBS ...]): an installed program in bin/.
function(ha_program target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} Threads::Threads)
  install(TARGETS ${target} RUNTIME DESTINATION ${HA_BIN_DIR})
endfunction()

# ha_fuzz(<target> SOURCES a.cpp ... [LIBS lib ...] [SEEDS dir])
# A decoder's fuzz target: the sources define LLVMFuzzerTestOneInput. SEEDS is a
# directory of valid records (relative to the calling directory) that starts
# the corpus.
# With HA_FUZZ=ON (a clang tree configured with -DHA_FUZZ=ON) the target is a
# libFuzzer binary under AddressSanitizer and UBSan, and CTest runs it for
# HA_FUZZ_SECONDS on a copy of its seeds (label "fuzz"). In an ordinary tree the
# same entry point is linked to a replay driver and CTest feeds it every seed,
# so a decoder change that breaks on its own valid records fails the build's tests.
option(HA_FUZZ "Build libFuzzer targets (clang only)" OFF)
set(HA_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under CTest")
function(ha_fuzz target)
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(A_SEEDS)
    set(_seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  else()
    set(_seeds "")
  endif()
  if(HA_FUZZ)
    add_executable(${target} ${A_SOURCES})
    target_link_libraries(${target} PRIVATE ${A_LIBS} Threads::Threads)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY HA_FUZZ_TARGETS ${target})
    set(_work ${CMAKE_BINARY_DIR}/fuzz-corpus/${target})
    add_test(NAME fuzz.${target}
             COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${target}> -DSEEDS=${_seeds}
                     -DWORK=${_work} -DSECONDS=${HA_FUZZ_SECONDS}
                     -P ${CMAKE_SOURCE_DIR}/cmake/HaFuzzRun.cmake)
    set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    add_executable(${target} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${target} PRIVATE ${A_LIBS} Threads::Threads)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    if(_seeds)
      add_test(NAME ${target}.seeds COMMAND ${target} ${_seeds})
      set_tests_properties(${target}.seeds PROPERTIES TIMEOUT 120)
    endif()
  endif()
endfunction()
