// The names under which this manager put a node's key into the trusted host
// list itself (the name had no entry before), each with the SHA-1 of that
// key. A managed node's removal strikes a key only when it is recorded here
// and the list still holds that very key: a key an administrator or other
// trust put there, or replaced since, stays.
//
// Kept in the file "added_keys" of the manager's private directory
// (private_files.h), rewritten through a temporary file and a rename:
//   header  8 bytes "NFKEYS01"
//   records 277 bytes each: u16 name length (big-endian, 1 to 255),
//           255 bytes name (NUL padded), 20 bytes SHA-1 of the key
// A file of another size or header is not read (and traced); names longer
// than 255 bytes are never recorded. The caller serialises use (tokenMutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "hostauth/common/sec_buffer.h"

namespace nodefleet {

class AddedKeys {
 public:
  static constexpr std::size_t kMaxName = 255;
  static constexpr std::size_t kRecordBytes = 2 + kMaxName + 20;
  static constexpr std::size_t kMaxRecords = 65536;
  using Digest = std::array<unsigned char, 20>;

  // Reads the file (a missing one is an empty record).
  void load();
  // Records that the key was stored under `name` here; false when the name
  // cannot be recorded or the file not written.
  bool add(const std::string& name, const sec_buffer_s& key);
  // Whether `name` was recorded with exactly this key.
  bool addedWith(const std::string& name, const sec_buffer_s& key) const;
  bool contains(const std::string& name) const { return names_.count(name) != 0; }
  void forget(const std::string& name);

  static Digest digest(const sec_buffer_s& key);

 private:
  bool save() const;
  std::map<std::string, Digest> names_;
};

}  // namespace nodefleet
