/*
 * Converts a SecurityRecord to its flat byte image and back, word by word at the offsets of
 * security_record.h, so struct padding never reaches the shared bytes. Both directions are layered
 * alike: record, status block, key. Decoding passes a false up from the first length or count that
 * is out of range. A change of layout has to be made in the encoder and the decoder together.
 */
#include "pulsard/signing/security_record_codec.h"

#include <cstring>

#include "hb_common/util/byte_order.h"

namespace {

void put(std::uint8_t* p, std::uint32_t v) { store_u32(p, v, kHostOrder); }

void encode_key(const RecordKey& key, std::uint8_t* at) {
  const bool fits = key.length <= kRecordKeyField;
  put(at, fits ? key.length : 0);
  // The whole field is cleared before the copy, so a 40-byte key is followed by 216 zeros whatever
  // the output buffer held before.
  std::memset(at + 4, 0, kRecordKeyField);
  if (fits) std::memcpy(at + 4, key.value, key.length);
}

void encode_status(const RecordStatus& s, std::uint8_t* at) {
  put(at, static_cast<std::uint32_t>(s.securityOn));
  put(at + 4, static_cast<std::uint32_t>(s.keyCount));
  put(at + 8, static_cast<std::uint32_t>(s.FELK_compatible));
  encode_key(s.key, at + 12);
}

bool decode_key(const std::uint8_t* at, RecordKey& key) {
  key.length = load_u32(at, kHostOrder);
  if (key.length > kRecordKeyField) return false;
  std::memcpy(key.value, at + 4, kRecordKeyField);
  return true;
}

bool decode_status(const std::uint8_t* at, RecordStatus& s) {
  s.securityOn = static_cast<std::int32_t>(load_u32(at, kHostOrder));
  s.keyCount = static_cast<std::int32_t>(load_u32(at + 4, kHostOrder));
  s.FELK_compatible = static_cast<std::int32_t>(load_u32(at + 8, kHostOrder));
  return decode_key(at + 12, s.key);
}

}  // namespace

void encode_security_record(const SecurityRecord& record, std::uint32_t sequence_number,
                            std::uint8_t out[kSecurityRecordSize]) {
  put(out + kRecordSequenceOffset, sequence_number);
  encode_status(record.previous, out + kRecordPreviousOffset);
  encode_status(record.current, out + kRecordCurrentOffset);
  // The last entry, i = 9, starts at 548 + 260 * 9 = 2888 and ends at 3148, where the count
  // follows.
  for (std::size_t i = 0; i < kRecordCacheEntries; ++i)
    encode_key(record.cache[i], out + kRecordCacheOffset + kRecordCacheEntrySize * i);
  put(out + kRecordCacheCountOffset, record.keyCacheCount);
}

bool decode_security_record(const std::uint8_t* bytes, std::size_t n, SecurityRecord& record,
                            std::uint32_t& sequence_number) {
  if (bytes == nullptr || n < kSecurityRecordSize) return false;
  // Filled locally first, so a refused image leaves the caller's record and sequence_number as
  // they were.
  SecurityRecord r;
  if (!decode_status(bytes + kRecordPreviousOffset, r.previous)) return false;
  if (!decode_status(bytes + kRecordCurrentOffset, r.current)) return false;
  for (std::size_t i = 0; i < kRecordCacheEntries; ++i)
    if (!decode_key(bytes + kRecordCacheOffset + kRecordCacheEntrySize * i, r.cache[i])) return false;
  r.keyCacheCount = load_u32(bytes + kRecordCacheCountOffset, kHostOrder);
  if (r.keyCacheCount > kRecordCacheEntries) return false;
  sequence_number = load_u32(bytes + kRecordSequenceOffset, kHostOrder);
  record = r;
  return true;
}
