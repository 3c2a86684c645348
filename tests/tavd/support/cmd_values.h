// Pieces of command records the tests build: a resource handle field and the
// attribute value entries of define and set commands (numbers in place,
// anchors into the data area for the other types).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_mc/mc_records.h"
#include "proto/tav_client/command_records.h"

namespace tavdtest {

inline void put_handle(kzmc::CmdRecord& c, std::size_t off, const kz_resource_handle_t& h) {
  c.u32(off, h.header | static_cast<std::uint32_t>(h.location) << 16);
  c.u32(off + 4, h.id1);
  c.u32(off + 8, h.id2);
  c.u32(off + 12, h.id3);
  c.u32(off + 16, h.id4);
}

struct AttrVal {
  const char* name;
  std::uint32_t type;
  std::uint64_t bits;  // the value's 8 bytes (a number, or an anchor {offset, length})
};

inline void put_attr_values(kzmc::CmdRecord& c, std::size_t count_off, std::size_t at, const std::vector<AttrVal>& v) {
  c.u32(count_off, static_cast<std::uint32_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t e = at + tavp::kAttrValueSize * i;
    c.text(e + tavp::kOffAvNameOff, v[i].name);
    c.u32(e + 4, 0);
    c.u32(e + tavp::kOffAvType, v[i].type);
    c.u32(e + 12, 0);
    c.u32(e + tavp::kOffAvValue, static_cast<std::uint32_t>(v[i].bits));
    c.u32(e + tavp::kOffAvValue + 4, static_cast<std::uint32_t>(v[i].bits >> 32));
  }
}

}  // namespace tavdtest
