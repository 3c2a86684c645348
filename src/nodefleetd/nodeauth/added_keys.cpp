/*
 * Keeps a map from name to key digest in memory and mirrors it in one file of fixed-size records.
 * load replaces the map from the file; add and forget change the map and rewrite the file whole
 * through save, while lookups use the map alone. load has to run before the first change, or the
 * rewrite would drop the records already on disk.
 */
#include "nodefleetd/nodeauth/added_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/hash/sha1.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/private_files.h"

namespace nodefleet {

namespace {

constexpr const char* kFile = "added_keys";
constexpr const char* kTemp = "added_keys.new";
// Eight characters without a closing NUL, so sizeof is exactly the header's length.
constexpr char kMagic[8] = {'N', 'F', 'K', 'E', 'Y', 'S', '0', '1'};

}  // namespace

// An empty key leaves the digest zeroed; add and addedWith check the length themselves, so such a
// digest is neither recorded nor matched.
AddedKeys::Digest AddedKeys::digest(const sec_buffer_s& key) {
  Digest d{};
  if (key.length > 0 && key.value)
    NiBO_sha(nullptr, static_cast<const unsigned char*>(key.value), static_cast<std::size_t>(key.length), d.data());
  return d;
}

void AddedKeys::load() {
  names_.clear();
  FILE* f = open_private_read(private_dir(), kFile);
  if (!f) return;
  std::vector<unsigned char> bytes;
  unsigned char buf[4096];
  std::size_t n;
  // 8 + 65536 * 277 = 18153480 bytes. Reading stops once this is passed, so an oversized file
  // costs at most one buffer more.
  const std::size_t limit = sizeof kMagic + kMaxRecords * kRecordBytes;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= limit) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  if (bytes.size() < sizeof kMagic || bytes.size() > limit || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      (bytes.size() - sizeof kMagic) % kRecordBytes != 0) {
    trace_error("AddedKeys: %s is not a record of added keys (%zu bytes): not read", kFile, bytes.size());
    return;
  }
  for (std::size_t at = sizeof kMagic; at < bytes.size(); at += kRecordBytes) {
    const unsigned char* r = bytes.data() + at;
    // Big-endian: bytes 1 and 44 give 300, which is over 255 and dropped. The range test comes
    // before memchr, which keeps the search inside the name field.
    std::size_t len = static_cast<std::size_t>(r[0]) << 8 | r[1];
    if (len == 0 || len > kMaxName || std::memchr(r + 2, 0, len)) {
      trace_error("AddedKeys: a malformed record at byte %zu is dropped", at);
      continue;
    }
    Digest d;
    std::memcpy(d.data(), r + 2 + kMaxName, d.size());
    names_[std::string(reinterpret_cast<const char*>(r + 2), len)] = d;
  }
}

bool AddedKeys::save() const {
  std::vector<unsigned char> bytes(kMagic, kMagic + sizeof kMagic);
  for (const auto& [name, d] : names_) {
    std::size_t at = bytes.size();
    // The zero fill supplies the name's padding. The copies below fit because add and load admit
    // only names of 1 to 255 bytes.
    bytes.resize(at + kRecordBytes, 0);
    bytes[at] = static_cast<unsigned char>(name.size() >> 8);
    bytes[at + 1] = static_cast<unsigned char>(name.size());
    std::memcpy(&bytes[at + 2], name.data(), name.size());
    std::memcpy(&bytes[at + 2 + kMaxName], d.data(), d.size());
  }
  std::string dir = private_dir();
  int fd = open_private_write(dir, kTemp);
  if (fd < 0) {
    trace_error("AddedKeys: %s/%s cannot be written (%d)", dir.c_str(), kTemp, errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  // Synced before the rename, so the final name is not given to contents that may not have reached
  // the disk.
  bool ok = done == bytes.size() && ::fsync(fd) == 0;
  // close stands first so that the descriptor is closed even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename((dir + "/" + kTemp).c_str(), (dir + "/" + kFile).c_str()) != 0) ok = false;
  if (!ok) {
    trace_error("AddedKeys: %s/%s cannot be replaced (%d)", dir.c_str(), kFile, errno);
    ::unlink((dir + "/" + kTemp).c_str());
  }
  return ok;
}

bool AddedKeys::add(const std::string& name, const sec_buffer_s& key) {
  if (name.empty() || name.size() > kMaxName || name.find('\0') != std::string::npos || key.length <= 0) return false;
  Digest d = digest(key);
  auto it = names_.find(name);
  // The same key again needs no rewrite; a different key replaces the old digest.
  if (it != names_.end() && it->second == d) return true;
  names_[name] = d;
  return save();
}

bool AddedKeys::addedWith(const std::string& name, const sec_buffer_s& key) const {
  auto it = names_.find(name);
  return it != names_.end() && key.length > 0 && it->second == digest(key);
}

void AddedKeys::forget(const std::string& name) {
  if (names_.erase(name)) save();
}

}  // namespace nodefleet
