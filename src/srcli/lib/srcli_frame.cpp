#include "srcli/lib/srcli_frame.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"

void srcli_begin(int argc, char** argv) {
  srcli_set_trace(false);
  srcli_set_fs_home(std::getenv("KZ_SR_FS_HOME"));
  srcli_set_progname(argc > 0 && argv[0] ? argv[0] : "");
  srcli_set_phase(1);
  std::setlocale(LC_ALL, "");
}

bool srcli_take_separator(const char* option, const char* value, bool input) {
  // An empty input separator is refused as a misused flag (2607-014): every
  // operand is cut by searching for it, and an empty one is found at every
  // character, so the counting of separators would step past the end of the
  // operand. The output separator is only written: an empty one is taken.
  if (!value || (input && !*value)) {
    srcli_invalid_flag(option);
    return false;
  }
  if (input) srcli_set_in_separator(value);
  else srcli_set_out_separator(value);
  return true;
}

bool srcli_common_option(int c, bool* help, bool* verbose) {
  switch (c) {
    case 'h': *help = true; return false;
    case 'T': srcli_set_trace(true); return false;
    case 'V': *verbose = true; return false;
    case 'I':
    case 'D':
      if (srcli_take_separator(c == 'I' ? "-I" : "-D", optarg, c == 'I')) return false;
      *help = true;
      return true;
    default:
      srcli_flag_error();
      *help = true;
      return true;
  }
}

void srcli_enter_phase2() {
  srcli_set_phase(2);
  srcli_set_output_delimiter(srcli_out_separator());
  srcli_set_operand("");
}

std::string srcli_table_path(const char* mount_point, const char* name) {
  std::string path = mount_point;
  if (!name || name[0] != '/') path += "/";
  if (name) path += name;
  return path;
}

bool srcli_open_registry(const char* table_name, const char* operand, sr_opaque_handle_t* tree, std::string* path) {
  const char* mp = nullptr;
  if (srcli_get_mntpoint(&mp) != 0) {
    srcli_set_exitcode(SRCLI_EXIT_NOMEM);
    return false;
  }
  if (path) *path = srcli_table_path(mp, table_name);
  srcli_set_operand(operand);
  int rc = srcli_traced("sr_open_tree", [&] { return sr_open_tree_1(tree, 0, 0, 0); });
  if (rc) {
    sr_check_rc("sr_open_tree", rc);
    return false;
  }
  rc = srcli_traced("sr_mount_local_tree",
                    [&] { return sr_mount_local_tree_1(*tree, mp, srcli_get_fs_home(), SR_MOUNT_READ_WRITE); });
  if (rc) {
    // The command ends here; its exit closes the tree.
    sr_check_rc("sr_mount_local_tree", rc);
    return false;
  }
  return true;
}

void srcli_close_registry(sr_opaque_handle_t tree) {
  const char* mp = nullptr;
  srcli_get_mntpoint(&mp);
  int rc = srcli_traced("sr_unmount_directory", [&] { return sr_unmount_local_tree_1(tree, mp); });
  if (rc) sr_check_rc("sr_unmount_directory", rc);
  rc = srcli_traced("sr_close_tree", [&] { return sr_close_tree_1(tree); });
  if (rc) sr_check_rc("sr_close_tree", rc);
}

bool srcli_open_table(sr_opaque_handle_t tree, const std::string& path, int mode, const std::string& table_name,
                      sr_opaque_handle_t* table) {
  int rc = srcli_traced("sr_open_table", [&] { return sr_open_table_1(tree, path.c_str(), mode, table); });
  if (rc == 0) return true;
  srcli_set_tablename(table_name.c_str());
  sr_check_rc("sr_open_table", rc);
  return false;
}

void srcli_close_table(sr_opaque_handle_t table) {
  int rc = srcli_traced("sr_close_table", [&] { return sr_close_table_1(table); });
  if (rc) sr_check_rc("sr_close_table", rc);
}

bool srcli_table_metadata(sr_opaque_handle_t table, const std::string& table_name, sr_table_metadata_t** md) {
  int rc = srcli_traced("sr_get_table_metadata", [&] { return sr_get_table_metadata_1(table, 1, md); });
  if (rc == 0) return true;
  srcli_set_tablename(table_name.c_str());
  sr_check_rc("sr_get_table_metadata", rc);
  return false;
}

int srcli_finish() {
  int code = srcli_get_exitcode();
  if (srcli_tracing()) std::fprintf(stderr, "%s %d\n", "Program exited with code ", code);
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}

void srcli_trace_call(const char* name) {
  if (srcli_tracing()) std::fprintf(stderr, "Calling %s\n", name);
}

void srcli_trace_return(const char* name, int rc) {
  if (srcli_tracing()) std::fprintf(stderr, "%s: return code  %d\n", name, rc);
}

void srcli_trace_enter(const char* function) {
  if (srcli_tracing()) std::fprintf(stderr, "Entered %s\n", function);
}

void srcli_trace_leave(const char* function, int rc) {
  if (srcli_tracing()) std::fprintf(stderr, "Leaving %s with return code: %d\n", function, rc);
}
