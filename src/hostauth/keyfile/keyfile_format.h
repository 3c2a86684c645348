// Host key file content. Unlike tokens and list records the three header words
// are in the host's own byte order (files are not moved between machines):
//
//   offset  width      field      content
//        0  4          kf_magic   0xC5EC0001 (high half 0xC5EC, low half version 1)
//        4  4          kf_type    key type (8193 rsa512, 8194 rsa1024)
//        8  4          kf_length  key length in bytes
//       12  kf_length  kf_key     RSA private blob (private file) or public blob (public file)
//
// Bytes after the key are ignored (a shorter key may be written over a longer one).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostauth {

constexpr std::uint32_t kKeyfileMagic = 0xC5EC0001u;
constexpr std::size_t kKeyfileHeaderSize = 12;
constexpr std::size_t kKeyfileOffMagic = 0;
constexpr std::size_t kKeyfileOffType = 4;
constexpr std::size_t kKeyfileOffLength = 8;
constexpr std::size_t kKeyfileOffKey = 12;

// Key file kinds (token kinds of the local host).
constexpr int kKeyfilePrivate = 1;
constexpr int kKeyfilePublic = 2;

// Largest key a key file may announce: far above any RSA blob this library
// makes, small enough that a damaged length cannot exhaust memory.
constexpr std::uint32_t kKeyfileMaxKey = 65536;

}  // namespace hostauth

struct sec_kfdata_s {
  std::uint32_t kf_magic;
  std::uint32_t kf_type;
  std::uint32_t kf_length;
  unsigned char kf_key[];
};

static_assert(offsetof(sec_kfdata_s, kf_key) == hostauth::kKeyfileOffKey);
