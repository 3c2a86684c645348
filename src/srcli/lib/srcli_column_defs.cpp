#include "srcli/lib/srcli_column_defs.h"

#include <cstring>

#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_operands.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_values.h"

namespace {

int parse(const char* operand, bool make_table, SrcliColumnDefs* out) {
  const std::string S = srcli_in_separator();
  const char* first = std::strstr(operand, S.c_str());
  out->table.assign(operand, first ? static_cast<std::size_t>(first - operand) : std::strlen(operand));
  if (out->table.empty()) return srcli_operand_error(operand);
  if (!first) return make_table ? 0 : srcli_no_column_data();
  unsigned count = srcli_count_hits(operand, (S + "col" + S).c_str());
  if (count == 0) return make_table ? srcli_invalid_column_data() : srcli_no_column_data();

  out->columns.assign(count, sr_column_struct_t{});
  std::vector<bool> qualified(count, false);
  const sr_sd_def_t* last_definition = nullptr;
  int current = -1;
  const char* p = first + S.size();
  while (*p) {
    std::string token = srcli_next_piece(p);
    if (token == "sd_defn") {
      if (current < 0) return srcli_invalid_column_data();
      char* text = nullptr;
      const char* pos = nullptr;
      if (srcli_get_sd_defn(p, &text, &pos)) return -1;
      sr_sd_def_t* def = nullptr;
      std::uint32_t fields = 0;
      if (format_sd_defn(text, &def, &fields)) return -1;
      out->columns[static_cast<std::size_t>(current)].sd_definition = def;
      last_definition = def;
      p = *pos ? pos + 2 * S.size() : pos;
    } else {
      std::string value = srcli_next_piece(p);
      if (token == "col") {
        if (++current >= static_cast<int>(count)) return srcli_invalid_column_data();
        out->columns[static_cast<std::size_t>(current)].name = srcli_strndup(value.data(), value.size());
        if (!out->columns[static_cast<std::size_t>(current)].name) return -1;
      } else if (current < 0) {
        return srcli_invalid_column_data();
      } else {
        sr_column_struct_t& col = out->columns[static_cast<std::size_t>(current)];
        if (token == "type") {
          col.data_type = static_cast<kz_data_type_t>(srcli_set_data_type(value.c_str()));
        } else if (token == "qual" && make_table) {
          col.qualifier = static_cast<sr_qualifier_t>(srcli_set_qualifier(value.c_str()));
          qualified[static_cast<std::size_t>(current)] = true;
        } else if (token == "def") {
          bool sd = col.data_type == KZ_SD_PTR || col.data_type == KZ_SD_PTR_ARRAY;
          const char* cursor = value.c_str();
          if (srcli_string_to_value(&col.default_value, &cursor, col.data_type, sd ? ",]" : nullptr,
                                    sd ? last_definition : nullptr))
            return -1;
        } else {
          return srcli_invalid_column_data();
        }
      }
    }
    if (!qualified[static_cast<std::size_t>(current)])
      out->columns[static_cast<std::size_t>(current)].qualifier = SR_STANDARD;
  }
  if (current + 1 != static_cast<int>(count)) return srcli_invalid_column_data();
  return 0;
}

}  // namespace

int srcli_parse_column_defs(const char* operand, bool make_table, SrcliColumnDefs* out) {
  srcli_trace_enter("parse_operands");
  int rc = parse(operand, make_table, out);
  srcli_trace_leave("parse_operand", rc);
  return rc;
}

int format_sd_defn(const char* text, sr_sd_def_t** definition, std::uint32_t* count) {
  const std::string S = srcli_in_separator();
  unsigned names = srcli_count_hits(text, ("name" + S).c_str());
  unsigned types = srcli_count_hits(text, ("type" + S).c_str());
  if (names != types || names < 1) return srcli_invalid_sd_defn();
  auto* def = static_cast<sr_sd_def_t*>(srcli_alloc(SR_SD_DEF_SIZE(names)));
  if (!def) return -1;
  def->number_of_fields = names;
  int current = -1;
  const char* p = text;
  while (*p) {
    std::string token = srcli_next_piece(p);
    std::string value = srcli_next_piece(p);
    if (token == "name") {
      if (++current >= static_cast<int>(names)) return srcli_invalid_sd_defn();
      def->fields[current].name = srcli_strndup(value.data(), value.size());
      if (!def->fields[current].name) return -1;
    } else if (token == "type" && current >= 0) {
      def->fields[current].data_type = static_cast<kz_data_type_t>(srcli_set_data_type(value.c_str()));
    } else {
      return srcli_invalid_sd_defn();
    }
  }
  if (current + 1 != static_cast<int>(names)) return srcli_invalid_sd_defn();
  *definition = def;
  *count = names;
  return 0;
}
