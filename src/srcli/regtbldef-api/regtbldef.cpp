// regtbldef-api: prints a registry table's definition: its counters and, per column,
// name, type, qualifier and default value.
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

constexpr int kSet = srcli::kSetTbldef;

struct Operand {
  std::string table;
  std::vector<std::string> columns;
};

// Table [S column [S column ...]]; a column list with fewer names than separators
// call for (a trailing, doubled or lone S) is 2607-422.
int parse_operands(const char* text, Operand* out) {
  srcli_trace_enter("parse_operands");
  const char* S = srcli_in_separator();
  const char* first = std::strstr(text, S);
  out->table.assign(text, first ? static_cast<std::size_t>(first - text) : std::strlen(text));
  int rc = 0;
  if (out->table.empty()) {
    rc = srcli_operand_error(text);
  } else if (first) {
    const char* rest = first + std::strlen(S);
    unsigned expected = 1 + srcli_count_hits(rest, S);
    const char* p = rest;
    while (*p) {
      std::string name = srcli_next_piece(p);
      if (!name.empty()) out->columns.push_back(name);
    }
    if (out->columns.size() < expected) {
      srcli_output_err_message(kSet, 4, srcli_get_progname());
      srcli_set_exitcode(SRCLI_EXIT_INVALID);
      rc = -1;
    }
  }
  srcli_trace_leave("parse_operand", rc);
  return rc;
}

void print_column(const sr_column_struct_t& c) {
  const char* d = srcli_out_separator();
  std::printf("col%s%s%stype%s", d, c.name, d, d);
  srcli_print_datatype(stdout, c.data_type);
  std::printf("%squal%s", d, d);
  srcli_print_qualifier(stdout, c.qualifier);
  std::printf("%sdef%s", d, d);
  format_column_value(c.data_type, c.default_value);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false, only_table = false, only_columns = false;
  int c;
  bool stop = false;
  while (!stop && (c = getopt(argc, argv, "D:hI:pMTV")) != -1) {
    if (c == 'p') only_columns = true;
    else if (c == 'M') only_table = true;
    else stop = srcli_common_option(c, &help, &verbose);
  }
  if (help) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (optind >= argc) {
    srcli_usage(kSet);
    srcli_set_exitcode(SRCLI_EXIT_INVALID);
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
  if (verbose) srcli_disp_env_var();
  bool table_line = !only_columns || only_table;
  bool column_lines = !only_table || only_columns;

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(op.table.c_str(), operand, &tree, &path)) return srcli_finish();
  sr_opaque_handle_t table = 0;
  if (srcli_open_table(tree, path, SR_MODE_READ, op.table, &table)) {
    sr_table_metadata_t* md = nullptr;
    int rc = srcli_traced("sr_get_table_metadata", [&] { return sr_get_table_metadata_1(table, 1, &md); });
    if (rc) {
      srcli_set_tablename(op.table.c_str());
      srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, "sr_get_table_metadata", rc, srcli_library_error_text().c_str());
    } else {
      std::vector<const sr_column_struct_t*> listed;
      bool missing = false;
      for (const std::string& name : op.columns) {
        const sr_column_struct_t* col = srcli_find_column(md, name.c_str());
        if (!col) {
          srcli_column_not_found(name.c_str());
          missing = true;
          break;
        }
        listed.push_back(col);
      }
      if (op.columns.empty())
        for (std::uint32_t i = 0; i < md->number_of_columns; ++i) listed.push_back(&md->column_definitions[i]);
      if (!missing) {
        if (verbose) srcli_output_message(kSet, 2, op.table.c_str());
        const char* d = srcli_out_separator();
        if (table_line) {
          const char* name = md->table_name ? md->table_name : "";
          std::size_t mp = std::strlen(kSrcliMountPoint);
          if (std::strncmp(name, kSrcliMountPoint, mp) == 0) name += mp;
          long counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(md->table_change_counter));
          std::printf("TableName%s%s%snumber_of_columns%s%d%snumber_of_rows%s%d%stable_change_counter%s%ld\n", d, name,
                      d, d, static_cast<int>(md->number_of_columns), d, d, static_cast<int>(md->number_of_rows), d, d,
                      counter);
        }
        if (column_lines)
          for (const sr_column_struct_t* col : listed) print_column(*col);
        std::fflush(stdout);
      }
      sr_free_table_metadata_1(md);
    }
    srcli_close_table(table);
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
