// regcoladd-api: adds columns to an existing registry table.
#include <unistd.h>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_column_defs.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetColadd;

void sr_add_columns_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_OUT_OF_SPACE: srcli_phase2_errnum(SRCLI_EXIT_REGISTRY, function, rc, kSet, 9, prog); break;
    case SR_BAD_COLUMN: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 7, prog); break;
    case SR_DUPLICATE_COLUMN: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 6, prog); break;
    case SR_DUPLICATE_KEY: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog); break;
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
  while (!stop && (c = getopt(argc, argv, "hI:TV")) != -1) stop = srcli_common_option(c, &help, &verbose);
  if (help) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (argc - optind > 1) {
    srcli_operand_error(argv[optind + 1]);
    return srcli_finish();
  }
  if (optind >= argc) {
    srcli_usage(kSet);
    srcli_set_exitcode(SRCLI_EXIT_INVALID);
    return srcli_finish();
  }
  const char* operand = argv[optind];
  SrcliColumnDefs defs;
  if (srcli_parse_column_defs(operand, false, &defs)) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (verbose) srcli_disp_env_var();

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  const char* mp = nullptr;
  if (verbose && srcli_get_mntpoint(&mp) == 0)
    srcli_output_message(kSet, 3, defs.table.c_str(), srcli_table_path(mp, defs.table.c_str()).c_str());
  if (!srcli_open_registry(defs.table.c_str(), operand, &tree, &path)) return srcli_finish();
  sr_opaque_handle_t table = 0;
  if (srcli_open_table(tree, path, SR_MODE_WRITE, defs.table, &table)) {
    if (verbose) srcli_output_message(kSet, 2, defs.table.c_str(), path.c_str());
    int rc = srcli_traced("sr_add_columns", [&] {
      return sr_add_columns_1(table, defs.columns.data(), static_cast<std::uint32_t>(defs.columns.size()));
    });
    if (rc) sr_add_columns_check_rc("sr_add_columns", rc, defs.table.c_str());
    srcli_close_table(table);
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
