#include "srcli/lib/srcli_operands.h"

#include <cstring>

#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_values.h"

unsigned srcli_count_hits(const char* text, const char* needle) {
  if (!*needle) return 0;
  unsigned n = 0;
  for (const char* p = std::strstr(text, needle); p; p = std::strstr(p + 1, needle)) ++n;
  return n;
}

std::string srcli_next_piece(const char*& p) {
  const char* sep = srcli_in_separator();
  const char* hit = *sep ? std::strstr(p, sep) : nullptr;
  if (!hit) {
    std::string piece(p);
    p += piece.size();
    return piece;
  }
  std::string piece(p, static_cast<std::size_t>(hit - p));
  p = hit + std::strlen(sep);
  return piece;
}

std::vector<SrcliPair> srcli_parse_pairs(const char* text) {
  std::vector<SrcliPair> pairs;
  const std::size_t sep_len = std::strlen(srcli_in_separator());
  const char* p = text;
  while (*p) {
    SrcliPair pair;
    pair.name = srcli_next_piece(p);
    char close = *p == '[' ? ']' : *p == '{' ? '}' : '\0';
    if (close) {
      const char* end = std::strchr(p + 1, close);
      if (!end) {
        pair.value = p;
        p += pair.value.size();
      } else {
        pair.value.assign(p, static_cast<std::size_t>(end + 1 - p));
        p = end + 1;
        for (std::size_t i = 0; i < sep_len && *p; ++i) ++p;
      }
    } else {
      pair.value = srcli_next_piece(p);
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

const sr_column_struct_t* srcli_find_column(const sr_table_metadata_t* md, const char* name) {
  const sr_column_struct_t* found = nullptr;
  if (!md || !md->column_definitions || !name) return nullptr;
  for (std::uint32_t i = 0; i < md->number_of_columns; ++i)
    if (md->column_definitions[i].name && std::strcmp(md->column_definitions[i].name, name) == 0)
      found = &md->column_definitions[i];
  return found;
}

int srcli_convert_pairs(const std::vector<SrcliPair>& pairs, const sr_table_metadata_t* md, SrcliValues* out) {
  for (const SrcliPair& pair : pairs)
    if (!srcli_find_column(md, pair.name.c_str())) return srcli_column_not_found(pair.name.c_str());
  out->names.clear();
  out->values.assign(pairs.size(), kz_value_t{});
  out->pointers.clear();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const sr_column_struct_t* col = srcli_find_column(md, pairs[i].name.c_str());
    bool sd = col->data_type == KZ_SD_PTR || col->data_type == KZ_SD_PTR_ARRAY;
    const char* cursor = pairs[i].value.c_str();
    int rc = srcli_string_to_value(&out->values[i], &cursor, col->data_type, sd ? ",]" : nullptr,
                                   sd ? col->sd_definition : nullptr);
    if (rc) return -1;
    out->names.push_back(col->name);
  }
  for (const kz_value_t& v : out->values) out->pointers.push_back(&v);
  return 0;
}
