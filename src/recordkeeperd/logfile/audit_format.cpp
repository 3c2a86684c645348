/*
 * Computes the two body checks: a plain byte sum and the earlier table-driven CRC-32C.
 */
#include "recordkeeperd/logfile/audit_format.h"

#include <array>

namespace recordkeeper {

namespace {

std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each table entry is its index put through eight single-bit steps, so crc() can take a whole
    // byte at a time.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0x82F63B78u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
const std::array<std::uint32_t, 256> kTable = make_table();

std::uint32_t crc(std::uint32_t c, const unsigned char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) c = kTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

}  // namespace

std::uint32_t record_checksum(const unsigned char* body, std::uint32_t length) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum += body[i];
  return sum;
}

std::uint32_t earlier_record_checksum(const unsigned char* body, std::uint32_t length) {
  unsigned char len[4];
  st32(len, length);
  // The length goes in first, so the same bytes under another length give another check.
  std::uint32_t c = crc(0xFFFFFFFFu, len, 4);
  return crc(c, body, length) ^ 0xFFFFFFFFu;
}

}  // namespace recordkeeper
