/*
 * Derives a signing key and its version number from the domain key, with one MAC over a fixed
 * label for each, and keeps them in a typed key file. The file is rewritten only when holds_only
 * finds no match, through a temporary file renamed into place. When the domain key cannot be
 * loaded, an existing packet key file is removed. The raw key sits in a local buffer, wiped once
 * it has been compared or written.
 */
#include "subsysctl/lib/packet_key.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "platform/kz_mss/mss_key.h"
#include "platform/kz_mss/typed_key.h"
#include "platform/kz_mss/typed_key_file.h"
#include "platform/kz_prm/auth/domain_key.h"

namespace subsysctl {

namespace {

constexpr std::string_view kKeyLabel = "pulsar packet signing key";
// A separate label keeps the version from being made of the key's own bytes.
constexpr std::string_view kVersionLabel = "pulsar packet signing key version";
constexpr std::size_t kKeyBytes = 32;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Whether the file holds exactly one key, of this type, version and value.
bool holds_only(const std::string& path, const sec_key_s& want) {
  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  // The first read has no buffer and only learns the size needed; a missing or unreadable file
  // counts as no match, which leads to a rewrite.
  if (::access(path.c_str(), F_OK) != 0 || sec_read_typed_keyfile(path.c_str(), nullptr, &size, &keys) != 0 || size < 1)
    return false;
  void* buffer = std::calloc(1, static_cast<std::size_t>(size));
  if (buffer == nullptr) return false;
  // Goes in as the buffer size and comes back as the number of keys.
  kz_int32_t count = size;
  keys = nullptr;
  bool same = false;
  if (sec_read_typed_keyfile(path.c_str(), buffer, &count, &keys) == 0 && keys != nullptr) {
    same = count == 1 && keys[0].type == want.type && keys[0].version == want.version &&
           keys[0].length == want.length && keys[0].value != nullptr &&
           std::memcmp(keys[0].value, want.value, static_cast<std::size_t>(want.length)) == 0;
    for (kz_int32_t i = 0; i < count; ++i) sec_release_typed_key(&keys[i]);
  }
  std::free(buffer);
  return same;
}

}  // namespace

std::string packet_key_path(const std::string& domainKeyPath) {
  const std::size_t slash = domainKeyPath.rfind('/');
  return (slash == std::string::npos ? std::string() : domainKeyPath.substr(0, slash + 1)) + "kz_pulsar.kf";
}

PacketKeyResult make_packet_key_file(const std::string& domainKeyPath, const std::string& keyFile) {
  PacketKeyResult r;
  std::string why;
  std::optional<kzprm::DomainKey> domain = kzprm::DomainKey::load(domainKeyPath, &why);
  if (!domain) {
    // A key made from a domain key the node no longer holds must not stay usable.
    if (::unlink(keyFile.c_str()) == 0) why += "; the packet key file " + keyFile + " made from it before is removed";
    r.error = why;
    return r;
  }
  std::uint8_t value[kzprm::wire::kMacSize] = {};
  std::uint8_t tag[kzprm::wire::kMacSize] = {};
  domain->mac({bytes_of(kKeyLabel)}, value);
  domain->mac({bytes_of(kVersionLabel)}, tag);
  static_assert(kzprm::wire::kMacSize >= kKeyBytes);
  bool any = false;
  for (std::uint8_t b : value) any = any || b != 0;
  if (!any) {
    r.error = "the packet key could not be made from the domain key " + domainKeyPath;
    return r;
  }
  sec_key_s key{};
  key.type = SEC_C_KEYTYPE_AES256_MD5;
  // The first four tag bytes, high byte first, with the top bit cleared so that the signed version
  // is never negative: 80 00 00 05 gives 5.
  key.version = static_cast<kz_int32_t>((static_cast<std::uint32_t>(tag[0]) << 24 | static_cast<std::uint32_t>(tag[1]) << 16 |
                                         static_cast<std::uint32_t>(tag[2]) << 8 | tag[3]) &
                                        0x7FFFFFFFu);
  key.length = static_cast<kz_int32_t>(kKeyBytes);
  key.value = value;
  r.version = key.version;
  // A match returns ok with written still false, which tells callers that the file was current.
  if (holds_only(keyFile, key)) {
    explicit_bzero(value, sizeof value);
    r.ok = true;
    return r;
  }
  const std::string tmp = keyFile + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  const kz_int32_t rc = sec_write_typed_key(tmp.c_str(), &key);
  // Wiped before rc is looked at, so success and failure are both covered; key.value still points
  // here and must not be used afterwards.
  explicit_bzero(value, sizeof value);
  if (rc != 0) {
    ::unlink(tmp.c_str());
    r.error = "the packet key file " + keyFile + " cannot be written (code " + std::to_string(rc) + ")";
    return r;
  }
  if (::rename(tmp.c_str(), keyFile.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int e = errno;
    ::unlink(tmp.c_str());
    r.error = "the packet key file " + keyFile + " cannot be put in place: " + std::strerror(e);
    return r;
  }
  r.ok = r.written = true;
  return r;
}

}  // namespace subsysctl
