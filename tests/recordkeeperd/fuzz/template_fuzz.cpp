// A record template as a client defines it: field definitions (names, types,
// properties) and a message format are checked as the template class does,
// and a template that passes has its format filled with inserts of its own
// field types. The format alone also goes through the parser and the check
// against the field types.
//
// Input: u8 field count (at most 10), per field u8 type, u8 properties and a
// record (the name); then a record with the format; then u8 insert count.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "proto/audit/message_format.h"
#include "recordkeeperd/core/field_table.h"
#include "recordkeeperd/core/template_def.h"
#include "tests/recordkeeperd/support/values.h"
#include "tests/support/fuzz_input.h"

namespace {

std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()).c_str(); }

// One insert of a field's output type.
void add_insert(rktest::Sd& sd, kz_data_type_t type, int i) {
  switch (type) {
    case KZ_INT32: sd.i32(-i); break;
    case KZ_UINT32: sd.u32(static_cast<std::uint32_t>(i)); break;
    case KZ_INT64: sd.i64(1000000000000000LL + i); break;
    case KZ_UINT64: sd.u64(static_cast<std::uint64_t>(i) << 40); break;
    case KZ_FLOAT32:
    case KZ_FLOAT64: sd.f64(i * 1.5); break;
    case KZ_CHAR_PTR: sd.text(i % 2 ? "insert" : nullptr); break;
    case KZ_BINARY_PTR: sd.binary("\x01\x02"); break;
    case KZ_RSRC_HANDLE_PTR: sd.handle(static_cast<std::uint32_t>(i)); break;
    case KZ_CHAR_PTR_ARRAY: sd.texts({"a", "b"}); break;
    case KZ_INT32_ARRAY: sd.i32s({1, -2}); break;
    case KZ_INT64_ARRAY: sd.i64s({3}); break;
    default: sd.missing(KZ_CHAR_PTR); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  unsigned n = in.u8() % 11;
  std::vector<std::string> names(n);
  std::vector<rktest::FieldDef> fields;
  std::vector<kz_data_type_t> types;
  for (unsigned i = 0; i < n; ++i) {
    auto type = static_cast<kz_data_type_t>(in.u8() % 24);
    std::uint32_t props = in.u8() % 3;
    names[i] = text(in.record());
    fields.push_back({names[i].c_str(), type, props});
    types.push_back(type);
  }
  std::string format = text(in.record());
  std::uint32_t insertCount = in.u8() % 12;

  recordkeeper::MessageFormat f = recordkeeper::parse_format(format.c_str());
  recordkeeper::count_inserts(format.c_str());
  std::string why;
  if (f.valid) recordkeeper::fits_fields(f, types, &why);

  rktest::FieldDefs defs(fields);
  recordkeeper::FieldTable table;
  std::shared_ptr<recordkeeper::TemplateDef> t;
  try {
    t = recordkeeper::build_template(table, 1, 0, format.c_str(), insertCount, defs.array(), true);
  } catch (const std::exception&) {
    return 0;
  }
  if (!t) return 0;
  rktest::Sd inserts;
  for (std::uint32_t i = 0; i < t->fieldCount(); ++i) add_insert(inserts, t->outputType(i), static_cast<int>(i));
  kz_structured_data_t* sd = inserts.sd();
  recordkeeper::format_message(t->format.c_str(), sd->elements, t->insertCount < sd->count ? t->insertCount : sd->count);
  // Fewer inserts than the format asks for leave conversions as written.
  recordkeeper::format_message(t->format.c_str(), sd->elements, 0);
  recordkeeper::release_template(table, *t);
  return 0;
}
