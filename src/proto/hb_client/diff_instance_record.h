// Hb_Diff_Instance_Info: the body of HB_DIFF_INSTANCE_NUM, 8 bytes: a peer sent a
// packet under another configuration instance.
//   off  width  field          meaning                                   order
//   0    4      addr           the peer adapter's address, as held       network order
//   4    4      machinesInst   the configuration instance it announced   message order
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kDiffInstanceRecordSize = 8;

struct Hb_Diff_Instance_Info {
  std::uint32_t addr = 0;
  std::uint32_t machinesInst = 0;
};
