# Guards the check that no program's folder reaches into another's: on a small
# tree it names an include of another program's header, a CMake path to
# another program's source and a link to another program's library, each with
# its file, and lets through what a folder takes from itself, from a folder
# without programs and from src/platform (also when src/platform holds a tool).
# cmake -DCHECK=<HaProgramFolders.cmake> -DWORK=<scratch dir> -P program_folders_test.cmake
file(REMOVE_RECURSE ${WORK})

# tree(<case> <"path:content" ...>): writes the files under ${WORK}/<case>.
function(tree case)
  foreach(_arg IN LISTS ARGN)
    string(FIND "${_arg}" ":" _at)
    string(SUBSTRING "${_arg}" 0 ${_at} _path)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_arg}" ${_at} -1 _content)
    string(REPLACE "|" "\n" _content "${_content}")
    file(WRITE ${WORK}/${case}/${_path} "${_content}\n")
  endforeach()
endfunction()

# check(<case> ok|fail): runs the check over the case's tree; ERR holds its message.
function(check case expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/${case} -P ${CHECK}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  if(expect STREQUAL ok AND NOT _rc EQUAL 0)
    message(SEND_ERROR "${case}: the check failed: ${_err}")
  elseif(expect STREQUAL fail AND _rc EQUAL 0)
    message(SEND_ERROR "${case}: the check let the tree through")
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " _err "${_err}")
  set(ERR "${_err}" PARENT_SCOPE)
endfunction()

function(expect_in case text part)
  string(FIND "${text}" "${part}" _at)
  if(_at LESS 0)
    message(SEND_ERROR "${case}: the error \"${text}\" does not name \"${part}\"")
  endif()
endfunction()

function(expect_not_in case text part)
  string(FIND "${text}" "${part}" _at)
  if(NOT _at LESS 0)
    message(SEND_ERROR "${case}: the error \"${text}\" names \"${part}\"")
  endif()
endfunction()

# Two programs, a shared folder and the platform (with a tool of its own).
set(_base
    "alpha/CMakeLists.txt:add_library(alpha_core STATIC core.cpp)|ha_program(alpha SOURCES main.cpp LIBS alpha_core shared_lib)"
    "alpha/core/core.h:#pragma once"
    "alpha/main.cpp:#include \"alpha/core/core.h\"|#include \"shared/lib.h\"|#include \"platform/lib/lib.h\""
    "beta/CMakeLists.txt:# alpha_core is alpha's own|ha_program(beta SOURCES main.cpp LIBS shared_lib platform_lib)"
    "beta/main.cpp:#include \"shared/lib.h\"|#include <platform/lib/lib.h>"
    "shared/CMakeLists.txt:add_library(shared_lib STATIC lib.cpp)"
    "shared/lib.h:#include \"platform/lib/lib.h\""
    "platform/CMakeLists.txt:add_library(platform_lib STATIC lib.cpp)|ha_program(platform_tool SOURCES tool.cpp)"
    "platform/lib/lib.h:#include \"shared/lib.h\"")
tree(clean ${_base})
check(clean ok)

tree(reaching ${_base}
     "beta/use.cpp:  #  include \"alpha/core/core.h\""
     "beta/more/CMakeLists.txt:target_link_libraries(beta_more PRIVATE alpha_core)"
     "platform/lib/CMakeLists.txt:add_library(platform_more STATIC \${CMAKE_SOURCE_DIR}/src/alpha/core.cpp)"
     "shared/lib.cpp:#include <beta/thing.h>")
check(reaching fail)
expect_in(reaching "${ERR}" "src/beta/use.cpp: # include \"alpha/core/core.h\"")
expect_in(reaching "${ERR}" "src/beta/more/CMakeLists.txt: target_link_libraries(beta_more PRIVATE alpha_core) (alpha_core is src/alpha's)")
expect_in(reaching "${ERR}" "src/platform/lib/CMakeLists.txt")
expect_in(reaching "${ERR}" "src/shared/lib.cpp: #include <beta/thing.h>")
expect_not_in(reaching "${ERR}" "src/alpha/main.cpp")
expect_not_in(reaching "${ERR}" "src/beta/CMakeLists.txt")
