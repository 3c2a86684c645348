# Runs one libFuzzer target for SECONDS on its corpus WORK, which starts as a
# copy of its seeds, so the committed seed directory is never written to.
# KEEP=1 keeps what an earlier run left in WORK (longer runs by hand).
# Inputs that fail land in WORK-findings/.
if(NOT KEEP)
  file(REMOVE_RECURSE ${WORK})
endif()
file(MAKE_DIRECTORY ${WORK})
set(_findings ${WORK}-findings)
file(MAKE_DIRECTORY ${_findings})
if(SEEDS AND EXISTS ${SEEDS})
  file(GLOB _files ${SEEDS}/*)
  if(_files)
    file(COPY ${_files} DESTINATION ${WORK})
  endif()
endif()
set(_seed)
if(SEED)
  set(_seed -seed=${SEED})
endif()
execute_process(COMMAND ${FUZZER} ${_seed} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -artifact_prefix=${_findings}/ -print_final_stats=1 ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failure (exit ${rc}); the input is in ${_findings}")
endif()
