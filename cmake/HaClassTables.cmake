# A manager's C++ class tables, written at build time from the class
# definition the monitoring daemon's file is assembled from, so the two
# cannot disagree.
#
# ha_class_tables(<target> DEFINITION <file> NAME <name> PROGRAM <program>
#                 NAMESPACE <namespace> TABLES <table>...)
#   Runs cdeftables (src/cdefasm/class_tables.h says how a definition becomes
#   tables; <table> is "<part>:<array>:<enum prefix>[:<count>]") on <file>
#   (relative to the calling folder or absolute) and writes
#   <build>/gen/<program>/generated/<name>.h and .cpp: the source is compiled
#   into <target>, which gets <build>/gen on its public include path, so the
#   header is included as "<program>/generated/<name>.h".
function(ha_class_tables target)
  cmake_parse_arguments(PARSE_ARGV 1 A "" "DEFINITION;NAME;PROGRAM;NAMESPACE" "TABLES")
  if(NOT A_DEFINITION OR NOT A_NAME OR NOT A_PROGRAM OR NOT A_NAMESPACE OR NOT A_TABLES)
    message(FATAL_ERROR "ha_class_tables(${target}): DEFINITION, NAME, PROGRAM, NAMESPACE and TABLES are needed")
  endif()
  get_filename_component(_def ${A_DEFINITION} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(_include ${A_PROGRAM}/generated/${A_NAME}.h)
  set(_dir ${CMAKE_BINARY_DIR}/gen/${A_PROGRAM}/generated)
  add_custom_command(OUTPUT ${_dir}/${A_NAME}.h ${_dir}/${A_NAME}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND cdeftables ${_def} ${_dir}/${A_NAME}.h ${_dir}/${A_NAME}.cpp ${_include} ${A_NAMESPACE} ${A_TABLES}
    DEPENDS cdeftables ${_def}
    COMMENT "Writing the C++ tables ${_include}")
  target_sources(${target} PRIVATE ${_dir}/${A_NAME}.cpp ${_dir}/${A_NAME}.h)
  target_include_directories(${target} PUBLIC ${CMAKE_BINARY_DIR}/gen)
endfunction()
