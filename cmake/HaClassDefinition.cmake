# The resource managers' class definitions, and the node's one class-id file.
#
# ha_class_definitions(<target> DEFINITIONS <file>... [PROGRAM <program>]
#                      [INSTALLED <NAME>=<value>...] [TESTS <NAME>=<value>...]
#                      [TEST_ONLY | MANAGEMENT_SERVER])
#   Assembles readable class definitions (cdefasm's grammar; one class per
#   file, named "<class>.def.in" or "<class>.def", relative to the calling
#   folder or absolute) into <class>.cdef files and the .mdef files of the
#   managers they name, as two sets in the calling folder's binary directory:
#     rmdefs-install/  for an installed node: @<PROGRAM>@ (the program's name
#                      in capitals, e.g. @PROBERD@) is <HA_BIN_DIR>/<program>,
#                      further @NAME@ come from INSTALLED; installed into
#                      <norq>/cfg/rmdefs;
#     rmdefs-test/     for the tests' private trees: @<PROGRAM>@ is this
#                      build's bin/<program>, further @NAME@ come from TESTS.
#   Each set's kz_class_ids holds a "<class> <id>" line per class, with the id
#   its definition gives. <target> builds both sets. TEST_ONLY: a test
#   fixture, only rmdefs-test/ and nothing installed. MANAGEMENT_SERVER
#   (one set): classes only a management server loads (a daemon that knows
#   them starts their manager, which claims the management domain). They are
#   installed with the others, but their ids go to <norq>/cfg/kz_class_ids.mgmt
#   instead of the node's class-id file, so the daemon passes them by; the
#   start command's --management-server lists them in /var/kz/cfg/kz_class_ids.
#   Every class of another installed set is in the node's class-id file (below):
#   a class added to a manager's DEFINITIONS reaches the node with no list
#   to edit.
#
# ha_class_id_file(<target> <file>)
#   A class-id file that <target> makes by other means (a test fixture's own
#   assembly): its classes are held to the same ids, nothing is installed.
#
# ha_class_ids_collect()
#   Called once, after every folder. The target class_ids merges the class-id
#   files of all sets into <build>/cfg/kz_class_ids, which holds the installed
#   sets' classes and is installed whole as <norq>/cfg/kz_class_ids (so
#   installing again, or only a part, never leaves it partial). The build
#   fails when any two sets, fixtures included, give one class two ids or one
#   id to two classes.

function(ha_class_definitions target)
  cmake_parse_arguments(PARSE_ARGV 1 A "TEST_ONLY;MANAGEMENT_SERVER" "PROGRAM" "DEFINITIONS;INSTALLED;TESTS")
  if(NOT A_DEFINITIONS)
    message(FATAL_ERROR "ha_class_definitions(${target}): no DEFINITIONS")
  endif()
  get_filename_component(_norq ${HA_BIN_DIR} DIRECTORY)
  set(_kinds test)
  if(NOT A_TEST_ONLY)
    list(PREPEND _kinds install)
  endif()
  if(A_PROGRAM)
    string(TOUPPER ${A_PROGRAM} _program_var)
  endif()
  set(_all_outputs)
  foreach(_kind IN LISTS _kinds)
    # The substitutions of this set, as variables of this scope for configure_file.
    if(_kind STREQUAL install)
      set(_values ${A_INSTALLED})
      if(A_PROGRAM)
        set(${_program_var} ${HA_BIN_DIR}/${A_PROGRAM})
      endif()
    else()
      set(_values ${A_TESTS})
      if(A_PROGRAM)
        set(${_program_var} ${CMAKE_BINARY_DIR}/bin/${A_PROGRAM})
      endif()
    endif()
    foreach(_v IN LISTS _values)
      if(NOT _v MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
        message(FATAL_ERROR "ha_class_definitions(${target}): \"${_v}\" is no NAME=value")
      endif()
      set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endforeach()
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/rmdefs-${_kind})
    set(_sources)
    set(_outputs ${_dir}/kz_class_ids)
    foreach(_d IN LISTS A_DEFINITIONS)
      get_filename_component(_d ${_d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      get_filename_component(_name ${_d} NAME)
      string(REGEX REPLACE "\\.in$" "" _name ${_name})
      string(REGEX REPLACE "\\.def$" "" _class ${_name})
      set(_source ${CMAKE_CURRENT_BINARY_DIR}/rmdefs-${_kind}-src/${_class}.def)
      configure_file(${_d} ${_source} @ONLY)
      list(APPEND _sources ${_source})
      list(APPEND _outputs ${_dir}/${_class}.cdef)
    endforeach()
    add_custom_command(OUTPUT ${_outputs}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 $<TARGET_FILE:cdefasm> -o ${_dir} -m ${_dir}
              -i ${_dir}/kz_class_ids ${_sources}
      DEPENDS cdefasm ${_sources}
      COMMENT "Assembling the classes of ${target} (${_kind})")
    list(APPEND _all_outputs ${_outputs})
    if(_kind STREQUAL install)
      if(A_MANAGEMENT_SERVER)
        # Held to the others' ids all the same.
        set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_OTHER ${_dir}/kz_class_ids)
        install(FILES ${_dir}/kz_class_ids DESTINATION ${_norq}/cfg RENAME kz_class_ids.mgmt)
      else()
        set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_INSTALLED ${_dir}/kz_class_ids)
      endif()
      install(DIRECTORY ${_dir}/ DESTINATION ${_norq}/cfg/rmdefs FILES_MATCHING PATTERN "*.cdef" PATTERN "*.mdef")
    else()
      set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_OTHER ${_dir}/kz_class_ids)
    endif()
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_all_outputs})
  set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_TARGETS ${target})
  if(NOT A_TEST_ONLY)
    ha_installed(${target})
  endif()
endfunction()

function(ha_class_id_file target file)
  set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_OTHER ${file})
  set_property(GLOBAL APPEND PROPERTY HA_CLASS_ID_TARGETS ${target})
endfunction()

function(ha_class_ids_collect)
  get_property(_installed GLOBAL PROPERTY HA_CLASS_ID_INSTALLED)
  get_property(_other GLOBAL PROPERTY HA_CLASS_ID_OTHER)
  get_property(_targets GLOBAL PROPERTY HA_CLASS_ID_TARGETS)
  set(_out ${CMAKE_BINARY_DIR}/cfg/kz_class_ids)
  # The sets, one "installed <file>" or "other <file>" line each.
  set(_sets ${CMAKE_BINARY_DIR}/cfg/class_id_sets)
  set(_lines "")
  foreach(_f IN LISTS _installed)
    string(APPEND _lines "installed ${_f}\n")
  endforeach()
  foreach(_f IN LISTS _other)
    string(APPEND _lines "other ${_f}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${_sets} CONTENT "${_lines}")
  set(_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/HaClassIds.cmake)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DSETS=${_sets} -DOUT=${_out} -P ${_script}
    DEPENDS ${_installed} ${_other} ${_sets} ${_script}
    COMMENT "Merging the class ids of every manager into cfg/kz_class_ids")
  add_custom_target(class_ids ALL DEPENDS ${_out})
  if(_targets)
    add_dependencies(class_ids ${_targets})
  endif()
  get_filename_component(_norq ${HA_BIN_DIR} DIRECTORY)
  install(FILES ${_out} DESTINATION ${_norq}/cfg)
  ha_installed(class_ids)
endfunction()
