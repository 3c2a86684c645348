/*
 * Packs a 128-bit resource id into printable text and back, and makes new handles. Both directions
 * use the same bit numbering and the same alphabet table, so a change to one must be made in the
 * other. The handle maker keeps its generator and counter in function statics behind a lock.
 */
#include "platform/kz_cu/cu_rsrc_id.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_.";

// strchr also finds the terminating NUL, so without the test for 0 a NUL would get value 64.
int value_of(char c) {
  const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
  return p ? static_cast<int>(p - kAlphabet) : -1;
}

}  // namespace

char* cu_rsrc_id_to_string_1(const std::uint32_t ids[4], char* out) {
  // 132 bits: four zero bits, then the 128 bits of the ids.
  for (int i = 0; i < CU_RSRC_ID_TEXT_LENGTH; ++i) {
    int v = 0;
    for (int b = 0; b < 6; ++b) {
      // Character 0 covers bits -4 to 1, the negative ones being padding. Character 11 covers bits
      // 62 to 67 and so takes bits from both ids[1] and ids[2].
      int bit = i * 6 + b - 4;  // bit index into the 128 bits, from the top
      int one = bit >= 0 ? (ids[bit / 32] >> (31 - bit % 32)) & 1 : 0;
      v = (v << 1) | one;
    }
    out[i] = kAlphabet[v];
  }
  out[CU_RSRC_ID_TEXT_LENGTH] = 0;
  return out;
}

int cu_rsrc_id_from_string_1(const char* text, std::uint32_t ids[4]) {
  for (int k = 0; k < 4; ++k) ids[k] = 0;
  // A first character above 3 would set padding bits that the loop drops, letting two texts give
  // one id.
  if (!text || std::strlen(text) != CU_RSRC_ID_TEXT_LENGTH || value_of(text[0]) < 0 || value_of(text[0]) > 3)
    return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 40, "The resource id text %1$s is not valid.",
                          text ? text : "");
  for (int i = 0; i < CU_RSRC_ID_TEXT_LENGTH; ++i) {
    int v = value_of(text[i]);
    if (v < 0) {
      for (int k = 0; k < 4; ++k) ids[k] = 0;
      return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 40, "The resource id text %1$s is not valid.",
                            text);
    }
    for (int b = 0; b < 6; ++b) {
      int bit = i * 6 + b - 4;
      if (bit >= 0 && ((v >> (5 - b)) & 1)) ids[bit / 32] |= 1u << (31 - bit % 32);
    }
  }
  return 0;
}

int cu_mk_resource_handle_icid_1(std::uint16_t classId, std::uint32_t clusterId1, kz_resource_handle_t* out) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static std::uint32_t counter = 0;
  std::lock_guard<std::mutex> g(mu);
  kz_resource_handle_t h{};
  h.header = static_cast<std::uint16_t>(classId & 0x1FFF);
  h.id1 = clusterId1;
  std::uint64_t r = rng();
  h.id2 = static_cast<std::uint32_t>(r);
  // Calls within one second still differ here, because the counter's low 11 bits land in bits 20
  // to 30.
  h.id3 = ((static_cast<std::uint32_t>(std::time(nullptr)) ^ (++counter << 20)) & 0x7FFFFFFFu) | 0x80000000u;
  h.id4 = static_cast<std::uint32_t>(r >> 32) ^ counter;
  *out = h;
  return 0;
}
