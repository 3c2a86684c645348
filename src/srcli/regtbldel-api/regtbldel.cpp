// regtbldel-api: removes one registry table.
#include <unistd.h>

#include <string>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetTbldel;

void sr_delete_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_BAD_PATH: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 7, prog, table); break;
    case SR_NO_SUCH_TABLE: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog, table); break;
    case SR_PERMISSION_DENIED: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 4, prog, table); break;
    default: srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str()); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false;
  int c;
  bool stop = false;
  while (!stop && (c = getopt(argc, argv, "hTV")) != -1) stop = srcli_common_option(c, &help, &verbose);
  if (help || optind >= argc) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (argc - optind > 1) {
    srcli_operand_error(argv[optind + 1]);
    return srcli_finish();
  }
  const char* name = argv[optind];
  if (verbose) {
    srcli_output_message(kSet, 3, name);
    srcli_disp_env_var();
  }

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(name, name, &tree, &path)) return srcli_finish();
  if (verbose) srcli_output_message(kSet, 2, name);
  int rc = srcli_traced("sr_delete_table", [&] { return sr_delete_table_1(tree, path.c_str()); });
  if (rc) {
    srcli_set_tablename(name);
    sr_delete_check_rc("sr_delete_table", rc, name);
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
