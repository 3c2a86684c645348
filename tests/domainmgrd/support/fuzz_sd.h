// Structured values a fuzz target reads from its input, as another node's
// domain manager or a client could send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/records/value_block.h"
#include "platform/kz_cu/kz_types.h"
#include "tests/support/fuzz_input.h"

namespace dmgfuzz {

// One structured value: a count byte (below `maxElements`), then per element
// a type byte and its value (numbers in 8 bytes, texts as records; with
// `handles` a resource handle's id in 4 bytes, else no handle).
inline kz_structured_data_t* read_sd(fuzzin::Input& in, dmg::ValueBlock* b, unsigned maxElements = 40,
                                     bool handles = false) {
  static const kz_data_type_t kTypes[] = {KZ_UINT32, KZ_UINT64, KZ_CHAR_PTR, KZ_INT32, KZ_INT64, KZ_RSRC_HANDLE_PTR};
  std::vector<kz_sd_element_t> elements;
  unsigned n = in.u8() % maxElements;
  for (unsigned i = 0; i < n && !in.empty(); ++i) {
    kz_sd_element_t e{};
    e.type = kTypes[in.u8() % 6];
    if (e.type == KZ_CHAR_PTR) {
      auto r = in.record();
      e.value.ptr_char = b->text(std::string(r.begin(), r.end()));
    } else if (e.type == KZ_RSRC_HANDLE_PTR) {
      e.value.ptr_rsrc_handle = nullptr;
      if (handles) {
        kz_resource_handle_t h{};
        h.header = 0x10;
        for (int k = 0; k < 4; ++k) h.id1 = h.id1 << 8 | in.u8();
        e.value.ptr_rsrc_handle = b->handle(h);
      }
    } else {
      std::uint64_t v = 0;
      for (int k = 0; k < 8; ++k) v = v << 8 | in.u8();
      if (e.type == KZ_UINT32) e.value.val_uint32 = static_cast<std::uint32_t>(v);
      else if (e.type == KZ_INT32) e.value.val_int32 = static_cast<std::int32_t>(v);
      else if (e.type == KZ_UINT64) e.value.val_uint64 = v;
      else e.value.val_int64 = static_cast<std::int64_t>(v);
    }
    elements.push_back(e);
  }
  kz_structured_data_t* sd = b->sd(static_cast<unsigned>(elements.size()));
  for (std::size_t i = 0; i < elements.size(); ++i) sd->elements[i] = elements[i];
  return sd;
}

}  // namespace dmgfuzz
