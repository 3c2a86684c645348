// regrowdel-api: removes the rows of a registry table that match a selection string.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetRowdel;

struct Operand {
  std::string text, table, selection;
};

// Table S selection-string (all the text after the first S); the selection is required.
int parse_operands(const char* text, Operand* out) {
  srcli_trace_enter("parse_operands");
  *out = Operand{};
  out->text = text;
  const char* S = srcli_in_separator();
  const char* first = std::strstr(text, S);
  out->table.assign(text, first ? static_cast<std::size_t>(first - text) : std::strlen(text));
  int rc = 0;
  if (out->table.empty()) {
    rc = srcli_operand_error(text);
  } else {
    if (first) out->selection = first + std::strlen(S);
    if (out->selection.empty()) {
      srcli_output_err_message(kSet, 6, srcli_get_progname());
      srcli_set_exitcode(SRCLI_EXIT_INVALID);
      rc = -1;
    }
  }
  srcli_trace_leave("parse_operand", rc);
  return rc;
}

void sr_delete_rows_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_OUT_OF_SPACE: srcli_phase2_errnum(SRCLI_EXIT_REGISTRY, function, rc, kSet, 8, prog); break;
    case SR_BAD_VARIABLE_TYPE: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 7, prog); break;
    case SR_NO_MATCH: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog); break;
    case SR_PERMISSION_DENIED: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 4, prog, table); break;
    default: srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str()); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false, parsed = false, stop = false;
  Operand op;
  int c;
  while (!stop && (c = getopt(argc, argv, "I:hTVs:")) != -1) {
    if (c == 's') {
      parsed = parse_operands(optarg, &op) == 0;
      stop = !parsed;
    } else {
      stop = srcli_common_option(c, &help, &verbose);
    }
  }
  if (help || !parsed) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (optind < argc) {
    srcli_operand_error(argv[optind]);
    return srcli_finish();
  }
  if (verbose) {
    srcli_output_message(kSet, 3, op.text.c_str());
    srcli_disp_env_var();
  }

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(op.table.c_str(), op.text.c_str(), &tree, &path)) return srcli_finish();
  sr_opaque_handle_t table = 0;
  if (srcli_open_table(tree, path, SR_MODE_WRITE, op.table, &table)) {
    if (verbose) srcli_output_message(kSet, 2, op.selection.c_str(), op.table.c_str());
    int rc = srcli_traced("sr_delete_rows", [&] { return sr_delete_rows_1(table, op.selection.c_str()); });
    if (rc) {
      srcli_set_tablename(op.table.c_str());
      sr_delete_rows_check_rc("sr_delete_rows", rc, op.table.c_str());
    }
    srcli_close_table(table);
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
