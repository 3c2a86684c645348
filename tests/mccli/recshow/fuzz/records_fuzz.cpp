// Audit records as a GetRecords answer brings them to recshow (from this
// node's manager or another node's): any record is checked and printed in
// the table and in the long form, with a template whose further fields come
// from the input too.
//
// Input: u8 flags (bit 0 common elements of the right types, bit 1 a node
// name), u8 element count (at most 14), per element u8 type and its value
// (texts as records, numbers as four bytes); then u8 insert count and up to
// four further fields (u8 type, a record with the name).
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mccli/recshow/rec_output.h"
#include "mccli/recshow/rec_texts.h"
#include "tests/recordkeeperd/support/values.h"
#include "tests/support/fuzz_input.h"

namespace {

std::uint32_t u32(fuzzin::Input& in) {
  std::uint32_t v = in.u16();
  return v << 16 | in.u16();
}

std::string text(fuzzin::Input& in) {
  auto r = in.record();
  return std::string(r.begin(), r.end()).c_str();
}

FILE* sink() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    std::setlocale(LC_ALL, "C.UTF-8");
    recshow::set_error_stream(sink());  // a message per malformed record
    return true;
  }();
  (void)once;
  fuzzin::Input in(data, size);
  std::uint8_t flags = in.u8();
  unsigned count = in.u8() % 15;
  std::vector<std::string> keep;
  keep.reserve(64);
  rktest::Sd r;
  static const kz_data_type_t kCommon[6] = {KZ_INT64, KZ_CHAR_PTR, KZ_INT64, KZ_UINT32, KZ_UINT32, KZ_CHAR_PTR};
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t t = in.u8();
    kz_data_type_t type = (flags & 1) && i < 6 ? kCommon[i] : static_cast<kz_data_type_t>(t % 23);
    switch (type) {
      case KZ_CHAR_PTR:
        keep.push_back(text(in));
        r.text(t == 0xFF ? nullptr : keep.back().c_str());
        break;
      case KZ_INT64: r.i64(static_cast<std::int64_t>(static_cast<std::uint64_t>(u32(in)) << (t % 33))); break;
      case KZ_UINT64: r.u64(u32(in)); break;
      case KZ_INT32: r.i32(static_cast<std::int32_t>(u32(in))); break;
      case KZ_FLOAT32:
      case KZ_FLOAT64: r.f64(static_cast<std::int32_t>(u32(in)) / 7.0); break;
      case KZ_BINARY_PTR: keep.push_back(text(in)); r.binary(keep.back()); break;
      case KZ_CHAR_PTR_ARRAY: keep.push_back(text(in)); r.texts({keep.back().c_str(), ""}); break;
      case KZ_INT32_ARRAY: r.i32s({static_cast<std::int32_t>(u32(in))}); break;
      case KZ_RSRC_HANDLE_PTR: r.handle(u32(in)); break;
      default: r.u32(u32(in)); break;
    }
  }
  std::string node = (flags & 2) ? text(in) : "";
  recshow::TemplateEntry ext;
  ext.insertCount = in.u8() % 16;
  unsigned further = in.u8() % 5;
  for (unsigned i = 0; i < further; ++i) {
    recshow::ExtField f;
    f.type = in.u8() % 23;
    f.name = text(in);
    f.width = recshow::get_disp_width(f.name.c_str());
    if (f.width < 0) f.width = static_cast<int>(f.name.size());
    if (f.width > ext.widest) ext.widest = f.width;
    ext.fields.push_back(f);
  }
  recshow::TemplateCache cache([&](const std::string&, std::uint32_t, recshow::TemplateEntry* e) {
    e->insertCount = ext.insertCount;
    e->fields = ext.fields;
    e->widest = ext.widest;
    return 0;
  });
  for (int form = 0; form < 2; ++form) {
    int status = 0;
    recshow::OutputContext ctx;
    ctx.status = &status;
    ctx.out = sink();
    ctx.templates = &cache;
    for (std::uint16_t id : recshow::all_disp_cols_domain) {
      recshow::Column c;
      c.id = id;
      ctx.columns.push_back(c);
    }
    if (recshow::packCbData(1, form, &ctx) != 0) continue;
    recshow::set_node_width(&ctx, {});
    recshow::process_record(node.c_str(), &ctx, r.sd());
    recshow::process_record(nullptr, &ctx, r.sd());
  }
  return 0;
}
