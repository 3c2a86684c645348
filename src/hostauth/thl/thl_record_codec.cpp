/*
 * Turns a host name and key into one record in file order, and a raw slot back into a host-order
 * block. Both directions share the 4092-byte limit, encoding through thl_record_size and decoding
 * through thl_check_slot_size. thl_is_live and thl_key_of read the header words as host-order
 * numbers, so they take decoded records and not the result of thl_encode_record.
 */
#include "hostauth/thl/thl_record_codec.h"

#include <cstdlib>
#include <cstring>

#include "hostauth/common/byte_order.h"

namespace hostauth {

std::uint32_t thl_record_size(std::size_t namelen, std::size_t keylen) {
  if (namelen > kThlMaxRecSize || keylen > kThlMaxRecSize)
    return 0;
  // Bounding each length first keeps this sum from wrapping. A name of 11 bytes and a key of 32
  // give 28 + 11 + 1 + 32 = 72.
  std::size_t size = kThlHeaderSize + namelen + 1 + keylen;
  return size > kThlMaxRecSize ? 0 : static_cast<std::uint32_t>(size);
}

sec_thl_entry_s *thl_encode_record(const char *name, std::size_t namelen, std::uint32_t idtype,
                                   const unsigned char *key, std::size_t keylen) {
  std::uint32_t size = thl_record_size(namelen, keylen);
  if (size == 0)
    return nullptr;
  auto *raw = static_cast<unsigned char *>(std::calloc(1, size));
  if (raw == nullptr)
    return nullptr;
  store_be32(raw + kThlOffRecsize, size);
  // A new record fills its slot exactly; the two words differ once it is written into a larger old
  // slot, which keeps its own size word.
  store_be32(raw + kThlOffLength, size);
  store_be32(raw + kThlOffMagic, kThlMagic);
  store_be32(raw + kThlOffActive, kThlLive);
  store_be32(raw + kThlOffIdtype, idtype);
  store_be32(raw + kThlOffIdlen, static_cast<std::uint32_t>(keylen));
  store_be32(raw + kThlOffNamelen, static_cast<std::uint32_t>(namelen));
  std::memcpy(raw + kThlOffName, name, namelen);
  raw[kThlOffName + namelen] = '\0';
  if (keylen > 0)
    std::memcpy(raw + kThlOffName + namelen + 1, key, keylen);
  return reinterpret_cast<sec_thl_entry_s *>(raw);
}

ThlSlot thl_check_slot_size(std::uint32_t recsize) {
  if (recsize > kThlMaxRecSize)
    return ThlSlot::too_big;
  if (recsize < kThlHeaderSize)
    return ThlSlot::too_small;
  return ThlSlot::ok;
}

bool thl_decode_slot(const unsigned char *raw, std::uint32_t recsize, sec_thl_entry_s **entry, bool *no_memory) {
  *entry = nullptr;
  *no_memory = false;
  if (thl_check_slot_size(recsize) != ThlSlot::ok)
    return false;
  std::uint64_t idlen = load_be32(raw + kThlOffIdlen);
  std::uint64_t namelen = load_be32(raw + kThlOffNamelen);
  // The lengths are 64-bit because two damaged 32-bit words could otherwise wrap to a small sum. A
  // 28-byte slot passes the size check yet fails here, since even an empty name needs its NUL: 28
  // + 0 + 1 + 0 > 28.
  if (kThlHeaderSize + namelen + 1 + idlen > recsize)
    return false;
  auto *block = static_cast<unsigned char *>(std::calloc(1, std::size_t{recsize} + 4));
  if (block == nullptr) {
    *no_memory = true;
    return false;
  }
  std::memcpy(block, raw, recsize);
  auto *e = reinterpret_cast<sec_thl_entry_s *>(block);
  e->thl_recsize = load_be32(raw + kThlOffRecsize);
  e->thl_length = load_be32(raw + kThlOffLength);
  e->thl_magic = load_be32(raw + kThlOffMagic);
  e->thl_active = load_be32(raw + kThlOffActive);
  e->thl_idtype = load_be32(raw + kThlOffIdtype);
  e->thl_idlen = static_cast<std::uint32_t>(idlen);
  e->thl_namelen = static_cast<std::uint32_t>(namelen);
  *entry = e;
  return true;
}

bool thl_is_live(const sec_thl_entry_s *entry) {
  return entry->thl_length != 0 && entry->thl_active != kThlStruck;
}

const unsigned char *thl_key_of(const sec_thl_entry_s *entry) {
  return reinterpret_cast<const unsigned char *>(entry->thl_nameid) + entry->thl_namelen + 1;
}

}  // namespace hostauth
