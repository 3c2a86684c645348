// The domain key: a secret every node of a domain holds, with which the keyed
// envelope (wire/datagram_format.h) authenticates each datagram.
//
// Key file. A text file of hexadecimal digits, 32 to 64 bytes of key (64 to
// 128 digits); blanks and line breaks between digits are ignored and '#'
// starts a comment that runs to the end of its line. The file must be a
// regular file (not a symbolic link), owned by the user the process runs as or
// by root, and neither readable nor writable by group or others (mode 0600 or
// stricter), since whoever reads it can speak for any node of the domain.
//
// The key bytes live only inside the object and are wiped when it goes.
// Not thread-safe: one object per library instance, used from its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kz_prm/wire/datagram_format.h"

namespace kzprm {

class DomainKey {
 public:
  // Reads and checks the key file. On failure returns nothing and says why in
  // *error (naming the file; never any key bytes).
  static std::optional<DomainKey> load(const std::string& path, std::string* error);
  // A key from its bytes (32 to 64 of them); nothing when the length is wrong.
  static std::optional<DomainKey> fromBytes(std::span<const uint8_t> key);

  DomainKey(DomainKey&&) noexcept;
  DomainKey& operator=(DomainKey&&) noexcept;
  ~DomainKey();

  // The key's public name, carried in every keyed datagram so that a node
  // holding another key can say so.
  uint64_t id() const { return id_; }

  // HMAC-SHA256 of the concatenation of parts.
  void mac(std::initializer_list<std::span<const uint8_t>> parts, uint8_t out[wire::kMacSize]) const;
  // Whether mac is the HMAC of covered, compared in constant time.
  bool verify(std::span<const uint8_t> covered, std::span<const uint8_t> mac) const;

 private:
  struct Mac;
  DomainKey();

  std::vector<uint8_t> key_;
  uint64_t id_ = 0;
  std::unique_ptr<Mac> mac_;
};

}  // namespace kzprm
