# ha_class_definition(<target> CLASS <class> MANAGER <manager> PROGRAM <program>
#                     PROGRAM_VAR <var> CLASS_ID <id>)
# Assembles the class definition <class>.def.in of the calling folder into
# <class>.cdef and the manager's <manager>.mdef twice: for the installed
# manager (@<var>@ in the definition is the installed <program>) and for the
# build tree's (the tests install that one). <target> builds both. The
# installed pair goes to <norq>/cfg/rmdefs, and the installed class-id file
# gets the line "<class> <id>" when it lacks the class, after every other
# install rule (the file is shared; another component may install it whole).
function(ha_class_definition target)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "CLASS;MANAGER;PROGRAM;PROGRAM_VAR;CLASS_ID" "")
  set(_outputs)
  foreach(_kind install test)
    if(_kind STREQUAL install)
      set(${A_PROGRAM_VAR} ${HA_BIN_DIR}/${A_PROGRAM})
    else()
      set(${A_PROGRAM_VAR} ${CMAKE_BINARY_DIR}/bin/${A_PROGRAM})
    endif()
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/rmdefs-${_kind})
    configure_file(${A_CLASS}.def.in ${CMAKE_CURRENT_BINARY_DIR}/${_kind}/${A_CLASS}.def @ONLY)
    add_custom_command(OUTPUT ${_dir}/${A_CLASS}.cdef ${_dir}/${A_MANAGER}.mdef ${_dir}/kz_class_ids
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 $<TARGET_FILE:cdefasm> -o ${_dir} -m ${_dir}
              -i ${_dir}/kz_class_ids ${CMAKE_CURRENT_BINARY_DIR}/${_kind}/${A_CLASS}.def
      DEPENDS cdefasm ${CMAKE_CURRENT_BINARY_DIR}/${_kind}/${A_CLASS}.def
      COMMENT "Assembling ${A_CLASS} (${_kind})")
    list(APPEND _outputs ${_dir}/${A_CLASS}.cdef)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_outputs})
  get_filename_component(_norq ${HA_BIN_DIR} DIRECTORY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rmdefs-install/${A_CLASS}.cdef
                ${CMAKE_CURRENT_BINARY_DIR}/rmdefs-install/${A_MANAGER}.mdef
          DESTINATION ${_norq}/cfg/rmdefs)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/add_class_id.cmake "
set(_ids \"\$ENV{DESTDIR}${_norq}/cfg/kz_class_ids\")
set(_old \"\")
if(EXISTS \"\${_ids}\")
  file(READ \"\${_ids}\" _old)
endif()
if(NOT _old MATCHES \"(^|\\n)${A_CLASS} \")
  file(APPEND \"\${_ids}\" \"${A_CLASS} ${A_CLASS_ID}\\n\")
endif()
")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL install SCRIPT \"${CMAKE_CURRENT_BINARY_DIR}/add_class_id.cmake\")")
endfunction()
