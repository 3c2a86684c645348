#include "tavd/trace/msgtrace_format.h"

#include "proto/wire/byte_order.h"

void encode_msgtrace_header(const tav_trace_msg_hdr& h, std::uint8_t out[kMsgTraceHeaderSize]) {
  const std::uint32_t w[] = {h.tmh_magic, h.tmh_seqno, h.tmh_len, h.tmh_type,
                             h.tmh_xcb_flags, h.tmh_src_dst_id, h.tmh_sec, h.tmh_usec};
  for (int i = 0; i < 8; ++i) store_u32(out + 4 * i, w[i], kHostOrder);
}
