// HMAC-SHA1 (RFC 2104) over any number of pieces, on the system's own SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzsec {

inline constexpr std::size_t kHmacSha1Size = 20;

// SHA-1 fed in pieces of any size (the library's SHA-1 takes whole blocks
// until the last call).
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  void update(const void* data, std::size_t length);
  void finish(std::uint8_t digest[kHmacSha1Size]);

 private:
  std::uint32_t state_[6];
  std::uint8_t block_[64];
  std::size_t filled_ = 0;
};

class HmacSha1 {
 public:
  HmacSha1(const std::uint8_t* key, std::size_t key_length);
  ~HmacSha1();
  void update(const void* data, std::size_t length) { inner_.update(data, length); }
  void finish(std::uint8_t mac[kHmacSha1Size]);

 private:
  std::uint8_t pad_[64];
  Sha1Stream inner_;
};

// Constant-time equality of two byte strings of the same length.
bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);

}  // namespace kzsec
