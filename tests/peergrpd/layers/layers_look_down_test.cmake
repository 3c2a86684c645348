# Guards the layer check: on a small tree it lets through includes of the
# layer itself and of the runtime, and names an include of the metagroup's
# header and a link to its library, each with its file.
# cmake -DCHECK=<layers_look_down.cmake> -DWORK=<scratch dir> -P layers_look_down_test.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/ok/broadcast/a.cpp "#include \"peergrpd/broadcast/a.h\"\n#include \"peergrpd/runtime/r.h\"\n#include <vector>\n")
file(WRITE ${WORK}/ok/broadcast/CMakeLists.txt "add_library(peergrpd_broadcast_x STATIC a.cpp)\ntarget_link_libraries(peergrpd_broadcast_x PUBLIC peergrpd_runtime)\n")
file(COPY ${WORK}/ok/broadcast DESTINATION ${WORK}/up)
file(WRITE ${WORK}/up/broadcast/sub/b.h "#pragma once\n  #include \"peergrpd/metagroup/mg_group.h\"\n")
file(APPEND ${WORK}/up/broadcast/CMakeLists.txt "target_link_libraries(peergrpd_broadcast_x PUBLIC peergrpd_metagroup)\n")

function(run case)
  execute_process(COMMAND ${CMAKE_COMMAND} -DPGD=${WORK}/${case} -DLAYER=broadcast -DBELOW=runtime -P ${CHECK}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  set(RC ${_rc} PARENT_SCOPE)
  set(ERR "${_err}" PARENT_SCOPE)
endfunction()

run(ok)
if(NOT RC EQUAL 0)
  message(SEND_ERROR "a layer that looks only down was refused: ${ERR}")
endif()
run(up)
if(RC EQUAL 0)
  message(SEND_ERROR "an upward include and link were let through")
endif()
foreach(_part "broadcast/sub/b.h: #include \"peergrpd/metagroup/mg_group.h\"" "broadcast/CMakeLists.txt: links peergrpd_metagroup")
  string(FIND "${ERR}" "${_part}" _at)
  if(_at LESS 0)
    message(SEND_ERROR "the error does not name ${_part}: ${ERR}")
  endif()
endforeach()
