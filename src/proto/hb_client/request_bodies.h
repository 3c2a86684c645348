// The small request bodies: a network offset, an address, a number.
//
//   body                     used by                              layout (order: message)
//   NetworkBody              140, 141, 145, 146, 148, 156         0 i16 network offset
//                                                                 (2 bytes)
//   AdapterAddressBody       135                                  0 u32 adapter address,
//                                                                 network order (4 bytes)
//   NetworkAddressBody       147, 151                             0 i16 offset, 2 padding,
//                                                                 4 u32 address, network
//                                                                 order (8 bytes)
//   NetworkGraceBody         149                                  0 i16 offset, 2 padding,
//                                                                 4 i32 grace seconds
//                                                                 (8 bytes)
//   IntBody                  150 (seconds slept, -1 to stop)      0 i32 (4 bytes)
//   SeqBody                  155 (sequence number acknowledged)   0 u32 (4 bytes)
//   SubscriptionNameBody     143                                  0 char[32], NUL-terminated
// A body shorter than its layout is refused by the decoders; longer bodies are read
// as far as the layout goes.
#pragma once

#include <cstdint>

struct NetworkBody {
  std::int16_t network = 0;
};
struct AdapterAddressBody {
  std::uint32_t address = 0;
};
struct NetworkAddressBody {
  std::int16_t network = 0;
  std::uint32_t address = 0;
};
struct NetworkGraceBody {
  std::int16_t network = 0;
  std::int32_t seconds = 0;
};
struct IntBody {
  std::int32_t value = 0;
};
struct SeqBody {
  std::uint32_t sequence = 0;
};
struct SubscriptionNameBody {
  char name[32] = {};
};
