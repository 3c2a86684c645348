// Signing and checking of groups on the main thread, and the identity record.
#include <cstring>
#include <vector>

#include "proto/tav_client/group_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/signature_blocks.h"
#include "proto/wire/byte_order.h"
#include "tavd/alloc/memory.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/sec/sec_thread.h"

namespace {

// Turns a library buffer into a vector and gives the buffer back, so callers have nothing to
// release. A null value yields an empty vector.
std::vector<std::uint8_t> take(sec_buffer_s& b) {
  std::vector<std::uint8_t> v;
  if (b.value) v.assign(static_cast<std::uint8_t*>(b.value), static_cast<std::uint8_t*>(b.value) + b.length);
  int rc = sec_release_buffer(&b);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "sec_release_buffer");
  return v;
}

}  // namespace

// Makes two signatures: one over the first kGroupFirstRead bytes of slot 1, the other over the
// records from slot 2 on. Both slots and records must be final by now, as a later change would no
// longer match. With used = 5, the second signature covers slots 2, 3 and 4.
void dsec_sign_message(log_conn_cb* s) {
  xmit_cb* x = s->lccb_open_rsp;
  TAVD_ASSERT(x && x->used > 2, x ? static_cast<long>(x->used) : 0, 0, "dsec_sign_message: no record");
  sec_buffer_s head{static_cast<std::int32_t>(tavp::kGroupFirstRead), x->slots[1].addr};
  sec_buffer_s sig1{}, sig2{};
  int rc = sec_sign_data_v(s->lccb_sec_ctx, &head, 1, &sig1);
  if (rc != 0) log_assert(TAVD_HERE, rc, 1, "sec_sign_data_v");
  std::vector<sec_buffer_s> records;
  records.reserve(x->used - 2);
  for (std::uint32_t i = 2; i < x->used; ++i)
    records.push_back({static_cast<std::int32_t>(x->slots[i].length), x->slots[i].addr});
  rc = sec_sign_data_v(s->lccb_sec_ctx, records.data(), static_cast<int>(records.size()), &sig2);
  if (rc != 0) log_assert(TAVD_HERE, rc, 2, "sec_sign_data_v");
  std::vector<std::uint8_t> blocks = tavp::encode_sig_blocks(take(sig1), take(sig2));
  xcb_slot& slot0 = x->slots[0];
  // An address with size 0 is replaced without being freed.
  if (slot0.size && slot0.addr) tavd_free(slot0.addr);
  slot0.addr = static_cast<std::uint8_t*>(tavd_malloc(blocks.size()));
  std::memcpy(slot0.addr, blocks.data(), blocks.size());
  slot0.size = slot0.length = static_cast<std::uint32_t>(blocks.size());
  // The signature blocks count towards the group's total, and the group now begins at slot 0
  // instead of after it.
  x->total += slot0.length;
  x->first = 0;
}

int dsec_verify_message(log_conn_cb* s, int stage) {
  const std::uint8_t* g = s->lccb_in.buf;
  sec_buffer_s data{}, sig{};
  if (stage == 0) {
    data = {static_cast<std::int32_t>(tavp::kGroupFirstRead), const_cast<std::uint8_t*>(g)};
    sig = {s->sig_len1, s->sig_buf + tavp::kSigBlockHeadSize};
  } else {
    std::uint32_t first = load_u32(g + tavp::kOffFirstOff, kHostOrder);
    // Keeps count - first from going below zero: with 100 bytes received, an offset of 120 is
    // refused, while 100 leaves an empty stretch to check.
    if (first > s->lccb_in.count) return -1;
    data = {static_cast<std::int32_t>(s->lccb_in.count - first), const_cast<std::uint8_t*>(g + first)};
    sig = {s->sig_len2, s->sig_buf + s->sig_second_off + tavp::kSigBlockHeadSize};
  }
  return sec_verify_data_v(s->lccb_sec_ctx, &data, 1, &sig) == 0 ? 0 : -1;
}

// The record is a 20-byte head followed by the two texts, each with its terminator; offsets count
// from byte 20, and 0 means absent. If str_node_ID is "n1", "kim@LOCALHOST" mapped to "ab" becomes
// "kim@n1": host offset 4, mapped offset 7, area 7 + 3 = 10, and the length is round8(30).
std::vector<std::uint8_t> make_identity_record(const std::string& network, const std::string& mapped) {
  std::string id = network;
  std::size_t at = id.find('@');
  std::string host = at == std::string::npos ? id : id.substr(at + 1);
  if (host == "LOCALHOST") id = (at == std::string::npos ? "" : id.substr(0, at + 1)) + str_node_ID;
  // Searched again because a name that was just "LOCALHOST" has been replaced as a whole by the
  // node's id text.
  at = id.find('@');
  std::uint32_t area = static_cast<std::uint32_t>(id.size() + 1 + (mapped.empty() ? 0 : mapped.size() + 1));
  std::uint32_t len = static_cast<std::uint32_t>(tavp::round8(20 + area));
  std::vector<std::uint8_t> r(len, 0);
  store_u32(r.data(), len, kHostOrder);
  store_u32(r.data() + 4, 1, kHostOrder);
  store_u32(r.data() + 8, at == std::string::npos ? 0 : static_cast<std::uint32_t>(at + 1), kHostOrder);
  store_u32(r.data() + 12, mapped.empty() ? 0 : static_cast<std::uint32_t>(id.size() + 1), kHostOrder);
  store_u32(r.data() + 16, area, kHostOrder);
  std::memcpy(r.data() + 20, id.c_str(), id.size() + 1);
  if (!mapped.empty()) std::memcpy(r.data() + 20 + id.size() + 1, mapped.c_str(), mapped.size() + 1);
  return r;
}

std::string identity_of_record(const std::uint8_t* rec, std::uint32_t length) {
  // 21 is the 20-byte head plus at least one byte of text; it also keeps length - 20 below from
  // wrapping.
  if (!rec || length < 21) return "";
  std::uint32_t area = load_u32(rec + 16, kHostOrder);
  if (area == 0 || area > length - 20) return "";
  // The terminator must lie inside the area, otherwise building the string would read past the
  // record. The mapped name behind the first terminator is not returned.
  const void* nul = std::memchr(rec + 20, 0, area);
  return nul ? std::string(reinterpret_cast<const char*>(rec + 20)) : "";
}
