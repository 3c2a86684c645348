// The one-word reply bodies.
//   reply                body                                          order
//   HB_ADAPTER_STATE     0 i32 Hb_Adapter_state (4 bytes), when value   message order
//                        is 0
//   HB_REQUEST_REFUSED   0 i32 the refused request's kind (4 bytes)     message order
// Other single-status replies (HB_CONFIG_ADAPTER, HB_ADAPTER_GRACE) carry no body.
#pragma once

#include <cstddef>

inline constexpr std::size_t kWordBodySize = 4;
