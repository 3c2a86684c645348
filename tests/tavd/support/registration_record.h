// The command record of a client's event registration as the tests give it to
// a tracking block: expression "OpState != OpState@P", selection
// "Name == 'x'", by select string or by handle, class-wide or not; read back
// into the block's event registration as the daemon reads a client's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "proto/wire/byte_order.h"
#include "tavd/commands/dispatch.h"
#include "tavd/events/events.h"

namespace kz::test {

inline void attach_registration_record(cmd_trkng_blk* c, bool select, bool klass) {
  const std::string expr = "OpState != OpState@P";
  const auto size = static_cast<std::uint32_t>((48 + expr.size() + 1 + 7) & ~std::size_t{7});
  std::uint8_t* r = mcp_get_next_cmd_buf(c, size, 3);
  store_u32(r, size, kHostOrder);
  store_u32(r + 4, select ? 0x03u : 0x04u, kHostOrder);
  store_u32(r + 12, 9, kHostOrder);
  store_u32(r + 28, klass ? 'D' : 'd', kHostOrder);
  store_u32(r + 36, 48, kHostOrder);
  store_u32(r + 40, 0xFFFFFFFF, kHostOrder);
  std::memcpy(r + 48, expr.c_str(), expr.size() + 1);
  const std::string sel = "Name == 'x'";
  std::memcpy(mcp_get_next_cmd_buf(c, static_cast<std::uint32_t>(sel.size() + 1), 3), sel.c_str(), sel.size() + 1);
  auto* reg = new event_reg;
  EXPECT_TRUE(read_reg_record(c, &reg->rec));
  c->ctb_event_reg = reg;
}

}  // namespace kz::test
