# cmake -DSETS=<file> -DOUT=<file> -P HaClassIds.cmake
# Merges class-id files into the node's one class-id file. SETS lists them,
# one "installed <file>" or "other <file>" line each; OUT gets the classes of
# the installed ones, ordered by id. Fails, naming both files, when a class
# has two ids or an id two classes in any of them (a class may recur with its
# one id: tests assemble the managers' classes again).
cmake_minimum_required(VERSION 3.25)
if(NOT SETS OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DSETS=<file> -DOUT=<file> -P HaClassIds.cmake")
endif()

file(STRINGS ${SETS} _sets)
set(_out_ids "")  # the ids of installed classes
foreach(_set IN LISTS _sets)
  if(NOT _set MATCHES "^(installed|other) (.+)$")
    message(FATAL_ERROR "${SETS}: \"${_set}\" is no set")
  endif()
  set(_kind ${CMAKE_MATCH_1})
  set(_file ${CMAKE_MATCH_2})
  if(NOT EXISTS ${_file})
    message(FATAL_ERROR "class-id file ${_file} is missing")
  endif()
  file(STRINGS ${_file} _lines)
  foreach(_line IN LISTS _lines)
    # As the monitoring daemon reads it: a line starting with a blank, a tab
    # or "#" is no class.
    if(_line STREQUAL "" OR _line MATCHES "^[ \t#]")
      continue()
    endif()
    if(NOT _line MATCHES "^([^ \t]+)[ \t]+([0-9]+)[ \t]*$")
      message(FATAL_ERROR "${_file}: \"${_line}\" is no \"<class> <id>\" line")
    endif()
    set(_class ${CMAKE_MATCH_1})
    math(EXPR _id "${CMAKE_MATCH_2}")
    string(MAKE_C_IDENTIFIER "${_class}" _key)
    if(DEFINED _id_of_${_key} AND NOT _id_of_${_key} EQUAL _id)
      message(FATAL_ERROR "class ${_class} has the id ${_id_of_${_key}} in ${_from_${_key}} and the id ${_id} in "
                          "${_file}: a class has one id everywhere")
    endif()
    if(DEFINED _class_of_${_id} AND NOT _class_of_${_id} STREQUAL _class)
      message(FATAL_ERROR "the id ${_id} is given to ${_class_of_${_id}} in ${_from_${_key_of_${_id}}} and to "
                          "${_class} in ${_file}: no id is given twice")
    endif()
    if(NOT DEFINED _id_of_${_key})
      set(_id_of_${_key} ${_id})
      set(_from_${_key} ${_file})
      set(_class_of_${_id} ${_class})
      set(_key_of_${_id} ${_key})
    endif()
    if(_kind STREQUAL installed AND NOT _id IN_LIST _out_ids)
      list(APPEND _out_ids ${_id})
    endif()
  endforeach()
endforeach()

list(SORT _out_ids COMPARE NATURAL)
string(CONCAT _text "# The class ids of every installed resource manager, made at build time from\n"
                    "# their class definitions: a class name, blanks, its id.\n")
foreach(_id IN LISTS _out_ids)
  string(APPEND _text "${_class_of_${_id}} ${_id}\n")
endforeach()
# Written whole, then renamed: an install never finds half a file.
file(WRITE ${OUT}.tmp ${_text})
file(RENAME ${OUT}.tmp ${OUT})
