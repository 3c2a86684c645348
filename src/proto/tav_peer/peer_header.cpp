/*
 * Packs and unpacks the fixed header fields of a fragment and tests a received header against the
 * bytes present. On receipt the steps build on each other: cnv_required looks at the order byte,
 * convert_header then swaps the words if that is needed, and check_fragment reads them as host
 * order. No state is kept between calls.
 */
#include "proto/tav_peer/peer_header.h"

#include <cstring>
#include <utility>

namespace tpeer {

namespace {

void swap16(std::uint8_t* p) { std::swap(p[0], p[1]); }
void swap32(std::uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
void swap64(std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) std::swap(p[i], p[7 - i]);
}

}  // namespace

void put_header(std::uint8_t* p, const Header& h, ByteOrder o) {
  std::memset(p, 0, kHeaderSize);
  p[kOffVersion] = h.version;
  // h.order is not used here; the byte is derived from o, so it names the order in which the words
  // below are stored.
  p[kOffOrder] = order_code(o);
  p[kOffClass] = h.msg_class;
  p[kOffKind] = h.kind;
  store_u32(p + kOffSeqno, h.seqno, o);
  store_u64(p + kOffIncarnation, h.incarnation, o);
  store_u32(p + kOffSmbIndex, h.smb_index, o);
  store_u16(p + kOffFragNo, h.frag_no, o);
  store_u16(p + kOffFragCount, h.frag_count, o);
  store_u32(p + kOffDataLen, h.data_len, o);
  store_u16(p + kOffRhOffset, h.rh_offset, o);
  store_u16(p + kOffRhCount, h.rh_count, o);
  store_u16(p + kOffRegFlag, h.reg_flag, o);
}

Header get_header(const std::uint8_t* p, ByteOrder o) {
  Header h;
  h.version = p[kOffVersion];
  h.order = p[kOffOrder];
  h.msg_class = p[kOffClass];
  h.kind = p[kOffKind];
  h.seqno = load_u32(p + kOffSeqno, o);
  h.incarnation = load_u64(p + kOffIncarnation, o);
  h.smb_index = load_u32(p + kOffSmbIndex, o);
  h.frag_no = load_u16(p + kOffFragNo, o);
  h.frag_count = load_u16(p + kOffFragCount, o);
  h.data_len = load_u32(p + kOffDataLen, o);
  h.rh_offset = load_u16(p + kOffRhOffset, o);
  h.rh_count = load_u16(p + kOffRhCount, o);
  h.reg_flag = load_u16(p + kOffRegFlag, o);
  return h;
}

int cnv_required(const std::uint8_t* frag, std::size_t len, std::uint8_t* conversion) {
  *conversion = 0;
  if (len < kHeaderSize) return kMalformed;
  // Only the low two bits count, so a byte of 5 gives code 1, while codes 0 and 3 are refused.
  std::uint8_t code = frag[kOffOrder] & 3;
  if (code != kOrderBig && code != kOrderLittle) return kBadOrder;
  if (code != order_code(kHostOrder)) *conversion = code;
  return kOk;
}

// The order byte keeps the sender's code after the swap, so cnv_required would still ask for
// conversion. Call this once per received fragment; a second call undoes the first.
void convert_header(std::uint8_t* p) {
  swap32(p + kOffSeqno);
  swap64(p + kOffIncarnation);
  swap32(p + kOffSmbIndex);
  swap16(p + kOffFragNo);
  swap16(p + kOffFragCount);
  swap32(p + kOffDataLen);
  swap16(p + kOffRhOffset);
  swap16(p + kOffRhCount);
  swap16(p + kOffRegFlag);
}

std::size_t handle_record_size(std::uint8_t kind) {
  if (kind == kCommand) return kPmrSize;
  if (kind == kSamiResponse) return kHandleSize;
  return 0;
}

int check_fragment(const std::uint8_t* frag, std::size_t len, Header* h) {
  if (len < kHeaderSize) return kMalformed;
  *h = get_header(frag, kHostOrder);
  if (h->version != kVersion || !kind_is_valid(h->kind)) return kMalformed;
  if (h->data_len > kMaxData || h->data_len > len - kHeaderSize) return kMalformed;
  if (h->frag_no == 0 || h->frag_count == 0 || h->frag_no > h->frag_count || h->frag_count > kMaxFragments)
    return kMalformed;
  std::size_t rec = handle_record_size(h->kind);
  if (h->rh_offset == 0) return h->rh_count == 0 ? kOk : kMalformed;
  if (h->rh_offset < kHeaderSize + h->data_len || h->rh_offset > len) return kMalformed;
  // An offset without records is accepted for every kind, since the error text of a
  // select-and-monitor answer is announced that way.
  if (h->rh_count == 0) return kOk;
  if (rec == 0) return kMalformed;
  // Dividing the room avoids a product: 4072 bytes with the block at 72 leave 4000, or 200 handles
  // of 20 bytes.
  if (h->rh_count > (len - h->rh_offset) / rec) return kMalformed;
  return kOk;
}

}  // namespace tpeer
