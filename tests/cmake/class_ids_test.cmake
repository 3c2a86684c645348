# Guards the merge of the managers' class-id files into the node's one file:
# the installed sets' classes end up in it once each, ordered by id, fixtures
# stay out, and a class given two ids or an id given to two classes anywhere
# fails the merge with both files named.
# cmake -DMERGE=<HaClassIds.cmake> -DWORK=<scratch dir> -P class_ids_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(_failures 0)

# merge(<case> <expect ok|fail> <"kind:file-content" ...>): runs the merge over
# one file per argument; on success OUT holds the merged file, else ERR the
# message.
function(merge case expect)
  set(_sets "")
  set(_n 0)
  foreach(_arg IN LISTS ARGN)
    string(FIND "${_arg}" ":" _at)
    string(SUBSTRING "${_arg}" 0 ${_at} _kind)
    math(EXPR _at "${_at} + 1")
    string(SUBSTRING "${_arg}" ${_at} -1 _content)
    math(EXPR _n "${_n} + 1")
    set(_f ${WORK}/${case}-${_n})
    string(REPLACE "|" "\n" _content "${_content}")
    file(WRITE ${_f} "${_content}")
    string(APPEND _sets "${_kind} ${_f}\n")
  endforeach()
  file(WRITE ${WORK}/${case}.sets "${_sets}")
  file(REMOVE ${WORK}/${case}.out)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSETS=${WORK}/${case}.sets -DOUT=${WORK}/${case}.out -P ${MERGE}
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  if(expect STREQUAL ok AND NOT _rc EQUAL 0)
    message(SEND_ERROR "${case}: the merge failed: ${_err}")
  elseif(expect STREQUAL fail AND _rc EQUAL 0)
    message(SEND_ERROR "${case}: the merge went through")
  endif()
  set(OUT "" PARENT_SCOPE)
  if(EXISTS ${WORK}/${case}.out)
    file(READ ${WORK}/${case}.out _out)
    string(REGEX REPLACE "#[^\n]*\n" "" _out "${_out}")
    set(OUT "${_out}" PARENT_SCOPE)
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " _err "${_err}")
  set(ERR "${_err}" PARENT_SCOPE)
endfunction()

function(expect_equal case what got want)
  if(NOT got STREQUAL want)
    message(SEND_ERROR "${case}: ${what} is\n${got}\nnot\n${want}")
  endif()
endfunction()

function(expect_in case what text part)
  string(FIND "${text}" "${part}" _at)
  if(_at LESS 0)
    message(SEND_ERROR "${case}: ${what} \"${text}\" does not name \"${part}\"")
  endif()
endfunction()

# Two managers, a fixture that repeats one of their classes with its id and
# has one of its own, comments and blank lines as the daemon skips them.
merge(whole ok "installed:ZEQ.Host 100|ZEQ.Program 102|" "installed:# a comment|ZEQ.Sensor 60||"
      "other:ZEQ.Host 100|ZEQ.TestScript 210|")
expect_equal(whole "the merged file" "${OUT}" "ZEQ.Sensor 60\nZEQ.Host 100\nZEQ.Program 102\n")

# The same installed class assembled twice (installed twice) is one line.
merge(twice ok "installed:ZEQ.Host 100|" "installed:ZEQ.Host 100|")
expect_equal(twice "the merged file" "${OUT}" "ZEQ.Host 100\n")

# A fixture's class with another id than the manager's.
merge(class_two_ids fail "installed:ZEQ.Host 100|" "other:ZEQ.Host 73|")
expect_in(class_two_ids "the error" "${ERR}" "ZEQ.Host has the id 100")
expect_in(class_two_ids "the error" "${ERR}" "class_two_ids-2")

# Two classes of two managers under one id, installed or not.
merge(id_twice fail "installed:ZEQ.Sensor 60|" "installed:ZEQ.FileSystem 60|")
expect_in(id_twice "the error" "${ERR}" "the id 60 is given to ZEQ.Sensor")
expect_in(id_twice "the error" "${ERR}" "id_twice-1")
expect_in(id_twice "the error" "${ERR}" "id_twice-2")
merge(fixture_id_twice fail "installed:ZEQ.Sensor 60|" "other:ZEQ.TestThing 60|")
expect_in(fixture_id_twice "the error" "${ERR}" "ZEQ.TestThing")

# A line that is no "<class> <id>" fails rather than being dropped.
merge(garbled fail "installed:ZEQ.Host one hundred|")
expect_in(garbled "the error" "${ERR}" "ZEQ.Host one hundred")
