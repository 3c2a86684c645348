# ha_message_catalog(<target> PROGRAM <program> CATALOG <name>)
# Makes the catalog <name>.cat with gencat from the source that <program>
# writes (from the built-in texts) into the build tree's catalogs
# (${HA_MSG_DIR}/C, where the tests find them), and installs it into
# /usr/share/locale/C/LC_MESSAGES. <target> builds it.
function(ha_message_catalog target)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "PROGRAM;CATALOG" "")
  find_program(HA_GENCAT gencat REQUIRED)
  set(HA_MSG_DIR ${CMAKE_BINARY_DIR}/msg CACHE INTERNAL "Catalogs of the build tree")
  set(_src ${CMAKE_CURRENT_BINARY_DIR}/${A_CATALOG}.msg)
  set(_out ${HA_MSG_DIR}/C/${A_CATALOG}.cat)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${A_PROGRAM} ${_src}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HA_MSG_DIR}/C
    COMMAND ${CMAKE_COMMAND} -E remove -f ${_out}
    COMMAND ${HA_GENCAT} ${_out} ${_src}
    DEPENDS ${A_PROGRAM}
    COMMENT "Catalog ${A_CATALOG}.cat")
  add_custom_target(${target} ALL DEPENDS ${_out})
  install(FILES ${_out} DESTINATION /usr/share/locale/C/LC_MESSAGES)
  ha_installed(${target})
endfunction()
