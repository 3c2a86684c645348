// regfieldset-api: changes fields of the row with a given primary-key value (-k) or
// of every row matching a selection string (-s).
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
#include "srcli/lib/srcli_values.h"

namespace {

constexpr int kSet = srcli::kSetFieldset;

struct Operand {
  char mode = 0;  // 'k' or 's'
  std::string text;
  std::string table;
  std::string key_column, key_value;  // -k
  std::string selection;              // -s
  std::vector<SrcliPair> pairs;
};

// The table name before the first S; 0 with `first` set, or -1 after reporting.
int table_part(const char* text, Operand* out, const char** first) {
  const char* S = srcli_in_separator();
  *first = std::strstr(text, S);
  out->table.assign(text, *first ? static_cast<std::size_t>(*first - text) : std::strlen(text));
  if (out->table.empty()) return srcli_operand_error(text);
  if (!*first) return srcli_no_column_data();
  *first += std::strlen(S);
  return 0;
}

// Table S key-column S key-value S S column S value ...
int parse_k(const char* text, Operand* out) {
  srcli_trace_enter("parse_k");
  out->mode = 'k';
  out->text = text;
  const char* rest = nullptr;
  int rc = table_part(text, out, &rest);
  if (rc == 0) {
    const std::string S = srcli_in_separator();
    const char* second = std::strstr(rest, S.c_str());
    const char* twice = second ? std::strstr(second + S.size(), (S + S).c_str()) : nullptr;
    if (!twice) {
      srcli_output_err_message(kSet, 8, srcli_get_progname(), rest);
      srcli_set_exitcode(SRCLI_EXIT_INVALID);
      rc = -1;
    } else {
      out->key_column.assign(rest, static_cast<std::size_t>(second - rest));
      const char* value = second + S.size();
      out->key_value.assign(value, static_cast<std::size_t>(twice - value));
      out->pairs = srcli_parse_pairs(twice + 2 * S.size());
    }
  }
  srcli_trace_leave("parse_k", rc);
  return rc;
}

// Table S selection S column S value ...
int parse_s(const char* text, Operand* out) {
  srcli_trace_enter("parse_s");
  out->mode = 's';
  out->text = text;
  const char* rest = nullptr;
  int rc = table_part(text, out, &rest);
  if (rc == 0) {
    const char* S = srcli_in_separator();
    const char* second = std::strstr(rest, S);
    if (!second) {
      rc = srcli_no_column_data();
    } else {
      out->selection.assign(rest, static_cast<std::size_t>(second - rest));
      out->pairs = srcli_parse_pairs(second + std::strlen(S));
    }
  }
  srcli_trace_leave("parse_s", rc);
  return rc;
}

int sr_chsrfld_check_rc(const char* function, int rc, const char* table) {
  const char* prog = srcli_get_progname();
  switch (rc) {
    case SR_OUT_OF_SPACE: srcli_phase2_errnum(SRCLI_EXIT_REGISTRY, function, rc, kSet, 9, prog); break;
    case SR_COLUMN_NOT_FOUND: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 6, prog); break;
    case SR_KEY_NOT_FOUND: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 5, prog); break;
    case SR_PERMISSION_DENIED: srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 4, prog, table); break;
    default: srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str()); break;
  }
  return -1;
}

int set_by_key(sr_opaque_handle_t table, const kz_value_t& key, const SrcliValues& values) {
  return srcli_traced("sr_set_fields_by_key", [&] {
    return sr_set_fields_by_key_1(table, key, values.names.data(), values.pointers.data(),
                                  static_cast<std::uint32_t>(values.names.size()));
  });
}

void change_by_key(sr_opaque_handle_t table, const sr_table_metadata_t* md, const Operand& op,
                   const std::string& path, bool verbose) {
  const sr_column_struct_t* key_col = srcli_find_column(md, op.key_column.c_str());
  if (!key_col) {
    srcli_column_not_found(op.key_column.c_str());
    return;
  }
  kz_value_t key{};
  const char* cursor = op.key_value.c_str();
  if (srcli_string_to_value(&key, &cursor, key_col->data_type, nullptr, nullptr)) return;
  SrcliValues values;
  if (srcli_convert_pairs(op.pairs, md, &values)) return;
  if (verbose) srcli_output_message(kSet, 2, op.table.c_str(), path.c_str());
  int rc = set_by_key(table, key, values);
  if (rc) {
    srcli_set_tablename(op.table.c_str());
    sr_chsrfld_check_rc("sr_set_fields_by_key", rc, op.table.c_str());
  }
}

void change_selected(sr_opaque_handle_t table, const sr_table_metadata_t* md, const Operand& op,
                     const std::string& path, bool verbose) {
  const sr_column_struct_t* pk = nullptr;
  for (std::uint32_t i = 0; i < md->number_of_columns; ++i)
    if (md->column_definitions[i].qualifier == SR_PRIMARY_KEY) pk = &md->column_definitions[i];
  if (!pk) {
    // Rows are changed by their key: a table without one cannot be changed this way.
    std::string text = std::string(srcli_get_progname()) + ": The table " + op.table +
                       " has no primary key column, so rows cannot be changed by a selection.";
    srcli_phase2_errmsg(SRCLI_EXIT_INVALID, "sr_select", SR_NO_PRIMARY_KEY, text.c_str());
    return;
  }
  const char* names[] = {pk->name};
  sr_opaque_handle_t result = 0;
  int rc = srcli_traced("sr_select", [&] {
    return sr_select_1(table, names, 1, &result, op.selection.empty() ? nullptr : op.selection.c_str());
  });
  if (rc) {
    srcli_set_tablename(op.table.c_str());
    sr_check_rc("sr_select", rc);
    return;
  }
  sr_table_metadata_t* rmd = nullptr;
  if (!srcli_table_metadata(result, op.table, &rmd)) return;
  SrcliValues values;
  if (srcli_convert_pairs(op.pairs, md, &values) == 0) {
    int last = 0;
    for (std::uint32_t row = 0; row < rmd->number_of_rows; ++row) {
      kz_value_t key{};
      rc = srcli_traced("sr_get_field_by_index", [&] { return sr_get_field_by_index_1(result, row, pk->name, &key); });
      if (rc) {
        sr_check_rc("sr_get_field_by_index", rc);
        break;
      }
      if (verbose) srcli_output_message(kSet, 2, op.table.c_str(), path.c_str());
      last = set_by_key(table, key, values);
    }
    if (last) {
      srcli_set_tablename(op.table.c_str());
      sr_chsrfld_check_rc("sr_set_fields_by_key", last, op.table.c_str());
    }
  }
  sr_free_table_metadata_1(rmd);
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false, stop = false;
  Operand op;
  int c;
  while (!stop && (c = getopt(argc, argv, "hI:k:s:TV")) != -1) {
    switch (c) {
      case 'k':
      case 's':
        if (op.mode == c) {
          srcli_too_many_ops();
          help = stop = true;
        } else if (op.mode) {
          help = stop = true;
        } else {
          stop = (c == 'k' ? parse_k(optarg, &op) : parse_s(optarg, &op)) != 0;
        }
        break;
      default: stop = srcli_common_option(c, &help, &verbose); break;
    }
  }
  if (help || stop || !op.mode) {
    srcli_usage(kSet);
    return srcli_finish();
  }
  if (optind < argc) {
    srcli_operand_error(argv[optind]);
    return srcli_finish();
  }
  if (verbose) srcli_disp_env_var();

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(op.table.c_str(), op.text.c_str(), &tree, &path)) return srcli_finish();
  if (op.pairs.empty()) {
    srcli_no_column_data();
  } else {
    sr_opaque_handle_t table = 0;
    if (srcli_open_table(tree, path, SR_MODE_WRITE, op.table, &table)) {
      sr_table_metadata_t* md = nullptr;
      if (srcli_table_metadata(table, op.table, &md)) {
        if (op.mode == 'k') change_by_key(table, md, op, path, verbose);
        else change_selected(table, md, op, path, verbose);
        sr_free_table_metadata_1(md);
      }
      srcli_close_table(table);
    }
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
