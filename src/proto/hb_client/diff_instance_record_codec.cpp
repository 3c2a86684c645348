/*
 * Packs a peer address and its configuration instance into 8 bytes and back; the byte order
 * applies to the instance alone, the address staying as held.
 */
#include "proto/hb_client/diff_instance_record_codec.h"

void encode_diff_instance(const Hb_Diff_Instance_Info& d, ByteOrder order, std::uint8_t out[kDiffInstanceRecordSize]) {
  store_raw32(out, d.addr);
  store_u32(out + 4, d.machinesInst, order);
}

bool decode_diff_instance(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Diff_Instance_Info& d) {
  if (n < kDiffInstanceRecordSize) return false;
  d.addr = load_raw32(bytes);
  d.machinesInst = load_u32(bytes + 4, order);
  return true;
}
