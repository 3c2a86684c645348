// regrowadd-api: adds one row to a registry table, values given as text.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_operands.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetRowadd;

struct Operand {
  std::string table;
  std::vector<SrcliPair> pairs;
};

int parse_operands(const char* text, Operand* out) {
  srcli_trace_enter("parse_operands");
  const char* S = srcli_in_separator();
  const char* first = std::strstr(text, S);
  out->table.assign(text, first ? static_cast<std::size_t>(first - text) : std::strlen(text));
  int rc = 0;
  if (out->table.empty()) rc = srcli_operand_error(text);
  else if (!first) rc = srcli_no_column_data();
  else out->pairs = srcli_parse_pairs(first + std::strlen(S));
  srcli_trace_leave("parse_operand", rc);
  return rc;
}

void sr_add_row_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_OUT_OF_SPACE: srcli_phase2_errnum(SRCLI_EXIT_REGISTRY, function, rc, kSet, 8, prog); break;
    case SR_COLUMN_NOT_FOUND: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 6, prog, table); break;
    case SR_NO_PRIMARY_KEY: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog, table); break;
    case SR_DUPLICATE_KEY: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 7, prog); break;
    case SR_PERMISSION_DENIED: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 4, prog, table); break;
    default: srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str()); break;
  }
}

void add_row(sr_opaque_handle_t table, const Operand& op, bool verbose) {
  sr_table_metadata_t* md = nullptr;
  if (!srcli_table_metadata(table, op.table, &md)) return;
  SrcliValues values;
  if (srcli_convert_pairs(op.pairs, md, &values) == 0) {
    if (verbose) srcli_output_message(kSet, 2, op.table.c_str());
    int rc = srcli_traced("sr_add_row", [&] {
      return sr_add_row_1(table, values.names.data(), values.pointers.data(),
                          static_cast<std::uint32_t>(values.names.size()));
    });
    if (rc) {
      srcli_set_tablename(op.table.c_str());
      sr_add_row_check_rc("sr_add_row", rc, op.table.c_str());
    }
  }
  sr_free_table_metadata_1(md);
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false;
  int c;
  bool stop = false;
  while (!stop && (c = getopt(argc, argv, "hI:TV")) != -1) stop = srcli_common_option(c, &help, &verbose);
  if (help || optind >= argc) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (argc - optind > 1) {
    srcli_operand_error(argv[optind + 1]);
    return srcli_finish();
  }
  const char* operand = argv[optind];
  Operand op;
  if (parse_operands(operand, &op)) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (verbose) {
    srcli_output_message(kSet, 3, operand);
    srcli_disp_env_var();
  }

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(op.table.c_str(), operand, &tree, &path)) return srcli_finish();
  if (op.pairs.empty()) {
    srcli_usage(kSet);
  } else {
    sr_opaque_handle_t table = 0;
    if (srcli_open_table(tree, path, SR_MODE_WRITE, op.table, &table)) {
      add_row(table, op, verbose);
      srcli_close_table(table);
    }
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
