// The predefined tie-breaker types and the available-type table built from the
// class attribute DefinableTypes.
#include <cstdlib>
#include <cstring>

#include "tiebreaker/tb_module.h"

// Resolves tie-breaker type names to function tables. The fixed table here holds the built-in
// types, and buildAvailableTBTypes makes a second table from a configured array, borrowing the
// function table and min_norq_ver of a built-in type when the names match. tb_find_type searches
// either table.
const TieBreakerType predefinedTypes[] = {
    {"SCSI", &tb_scsi, nullptr, 0},
    {"EXEC", &tb_execProg, nullptr, 0x02040100},
    {"Operator", &tb_operator, nullptr, 0},
    {"Fail", &tb_fail, nullptr, 0},
};
const unsigned numPredefinedTypes = sizeof predefinedTypes / sizeof predefinedTypes[0];

// The comparison is case-sensitive and the first match wins. The result points into the table, so
// it lasts only as long as the table does.
const TieBreakerType* tb_find_type(const TieBreakerType* table, unsigned count, const char* name) {
  if (!table || !name) return nullptr;
  for (unsigned i = 0; i < count; ++i)
    if (table[i].pTypeName && std::strcmp(table[i].pTypeName, name) == 0) return &table[i];
  return nullptr;
}

namespace {

// A DefinableTypes element that gives a row: two string fields, a name in the first.
const kz_structured_data_t* usable_entry(const kz_value_t& v) {
  const kz_structured_data_t* sd = v.ptr_sd;
  if (!sd || sd->count != 2) return nullptr;
  if (sd->elements[0].type != KZ_CHAR_PTR || sd->elements[1].type != KZ_CHAR_PTR) return nullptr;
  if (!sd->elements[0].value.ptr_char) return nullptr;
  return sd;
}

}  // namespace

TieBreakerType* buildAvailableTBTypes(const kz_array_t* TBArray, unsigned& numAvailables) {
  numAvailables = 0;
  if (!TBArray) return nullptr;
  // The first pass sizes the block. Entries ("SCSI", null) and ("Foo", "/a") give 2 rows and 5 + 4
  // + 3 = 12 text bytes, terminators included.
  std::size_t rows = 0, text = 0;
  for (std::uint32_t i = 0; i < TBArray->count; ++i) {
    const kz_structured_data_t* sd = usable_entry(TBArray->elements[i]);
    if (!sd) continue;
    ++rows;
    text += std::strlen(sd->elements[0].value.ptr_char) + 1;
    if (sd->elements[1].value.ptr_char) text += std::strlen(sd->elements[1].value.ptr_char) + 1;
  }
  if (rows == 0) return nullptr;
  // Rows and strings share one allocation, so a single free by the caller releases both. The rows
  // come first because they need alignment and the characters do not.
  auto* block = static_cast<TieBreakerType*>(std::malloc(rows * sizeof(TieBreakerType) + text));
  if (!block) return nullptr;
  char* strings = reinterpret_cast<char*>(block + rows);
  unsigned n = 0;
  // Must skip exactly the entries the first pass skipped, or the copies would outgrow the block.
  for (std::uint32_t i = 0; i < TBArray->count; ++i) {
    const kz_structured_data_t* sd = usable_entry(TBArray->elements[i]);
    if (!sd) continue;
    TieBreakerType& row = block[n];
    // malloc leaves the row unset; a name that is not predefined keeps this null function table.
    row = {nullptr, nullptr, nullptr, 0};
    const char* name = sd->elements[0].value.ptr_char;
    std::size_t len = std::strlen(name) + 1;
    std::memcpy(strings, name, len);
    row.pTypeName = strings;
    strings += len;
    if (const char* path = sd->elements[1].value.ptr_char) {
      len = std::strlen(path) + 1;
      std::memcpy(strings, path, len);
      row.pPath = strings;
      strings += len;
    }
    if (const TieBreakerType* known = tb_find_type(predefinedTypes, numPredefinedTypes, name)) {
      row.pFuncTab = known->pFuncTab;
      row.min_norq_ver = known->min_norq_ver;
    }
    ++n;
  }
  numAvailables = n;
  return block;
}
