// regtbllist-api: prints the rows of a registry table that match a selection string,
// all columns or the columns named.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_operands.h"
#include "srcli/lib/srcli_output.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetTbllist;

struct Operand {
  std::string text;  // the -s operand as given
  std::string table;
  bool has_selection = false;
  std::string selection;
  std::vector<std::string> columns;
};

// Table [S selection [S column [S column ...]]]; an empty selection means none.
int parse_operands(const char* text, Operand* out) {
  srcli_trace_enter("parse_operands");
  *out = Operand{};
  out->text = text;
  const char* S = srcli_in_separator();
  const std::size_t n = std::strlen(S);
  const char* first = std::strstr(text, S);
  out->table.assign(text, first ? static_cast<std::size_t>(first - text) : std::strlen(text));
  int rc = 0;
  if (out->table.empty()) {
    rc = srcli_operand_error(text);
  } else if (first) {
    const char* p = first + n;
    const char* second = std::strstr(p, S);
    out->selection.assign(p, second ? static_cast<std::size_t>(second - p) : std::strlen(p));
    out->has_selection = !out->selection.empty();
    if (second) {
      p = second + n;
      while (*p) out->columns.push_back(srcli_next_piece(p));
    }
  }
  srcli_trace_leave("parse_operand", rc);
  return rc;
}

void sr_select_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_COLUMN_NOT_FOUND: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog, table); break;
    case SR_BAD_COLUMN: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 7, prog, table); break;
    case SR_BAD_VARIABLE_TYPE: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 8, prog); break;
    default: srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str()); break;
  }
}

// A separator forgotten after -D or -I: the next word is one of the options.
bool is_option_word(const char* word, char option) {
  static const char* const kWords[] = {"-m", "-n", "-s", "-T", "-V"};
  for (const char* w : kWords)
    if (std::strcmp(word, w) == 0) return true;
  return std::strcmp(word, option == 'D' ? "-I" : "-D") == 0;
}

void list_rows(sr_opaque_handle_t result, const sr_table_metadata_t* rmd, const std::vector<std::string>& names,
               const Operand& op, bool with_table, bool with_names) {
  const char* d = srcli_out_separator();
  for (std::uint32_t row = 0; row < rmd->number_of_rows; ++row) {
    if (with_table) std::printf("%s%s", op.table.c_str(), d);
    for (std::size_t c = 0; c < names.size(); ++c) {
      kz_value_t v{};
      int rc = srcli_traced("sr_get_field_by_index",
                            [&] { return sr_get_field_by_index_1(result, row, names[c].c_str(), &v); });
      if (rc) {
        std::fflush(stdout);
        sr_check_rc("sr_get_field_by_index", rc);
        return;
      }
      const sr_column_struct_t* col = srcli_find_column(rmd, names[c].c_str());
      if (with_names) std::printf("%s%s", names[c].c_str(), d);
      format_column_value(col ? col->data_type : KZ_UNKNOWN, v);
      if (c + 1 < names.size()) std::fputs(d, stdout);
    }
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false, with_table = false, with_names = false, parsed = false, stop = false,
       parse_failed = false;
  Operand op;
  int c;
  while (!stop && (c = getopt(argc, argv, "D:hI:mnTVs:")) != -1) {
    switch (c) {
      case 'D':
      case 'I':
        if (is_option_word(optarg, static_cast<char>(c))) {
          srcli_invalid_flag(c == 'D' ? "-D" : "-I");
          help = stop = true;
        } else {
          if (!srcli_take_separator(c == 'D' ? "-D" : "-I", optarg, c == 'I')) help = stop = true;
        }
        break;
      case 'm': with_table = true; break;
      case 'n': with_names = true; break;
      case 's':
        parsed = parse_operands(optarg, &op) == 0;
        stop = parse_failed = !parsed;
        break;
      default: stop = srcli_common_option(c, &help, &verbose); break;
    }
  }
  // A -s the parser refused has its message: the usage is for -h, an option
  // error or no -s at all.
  if (parse_failed && !help) return srcli_finish();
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
  if (!srcli_open_table(tree, path, SR_MODE_READ, op.table, &table)) {
    srcli_close_registry(tree);
    return srcli_finish();
  }
  std::vector<std::string> names = op.columns;
  sr_table_metadata_t* tmd = nullptr;
  bool ok = true;
  if (names.empty()) {
    ok = srcli_table_metadata(table, op.table, &tmd);
    for (std::uint32_t i = 0; ok && i < tmd->number_of_columns; ++i) names.emplace_back(tmd->column_definitions[i].name);
  }
  if (ok) {
    std::vector<const char*> selected;
    for (const std::string& n : op.columns) selected.push_back(n.c_str());
    sr_opaque_handle_t result = 0;
    int rc = srcli_traced("sr_select", [&] {
      return sr_select_1(table, selected.data(), static_cast<std::uint32_t>(selected.size()), &result,
                         op.has_selection ? op.selection.c_str() : nullptr);
    });
    if (rc) {
      srcli_set_tablename(op.table.c_str());
      sr_select_check_rc("sr_select", rc, op.table.c_str());
    } else {
      sr_table_metadata_t* rmd = nullptr;
      if (srcli_table_metadata(result, op.table, &rmd)) {
        if (verbose) srcli_output_message(kSet, 2, op.table.c_str(), path.c_str());
        list_rows(result, rmd, names, op, with_table, with_names);
        sr_free_table_metadata_1(rmd);
      }
    }
  }
  if (tmd) sr_free_table_metadata_1(tmd);
  srcli_close_table(table);
  srcli_close_registry(tree);
  return srcli_finish();
}
