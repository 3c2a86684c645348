#include "platform/kz_prm/auth/domain_key.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kzprm {
namespace {

constexpr size_t kMinKey = 32;
constexpr size_t kMaxKey = 64;
constexpr size_t kMaxFile = 4096;
constexpr char kIdLabel[] = "kz_prm key id";

void wipe(void* p, size_t n) {
  if (n) OPENSSL_cleanse(p, n);
}

int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The key bytes of the file's text; false with the reason otherwise.
bool parseKeyText(const char* text, size_t n, std::vector<uint8_t>* key, std::string* why) {
  bool comment = false;
  int high = -1;
  for (size_t i = 0; i < n; ++i) {
    const char ch = text[i];
    if (ch == '\n') {
      comment = false;
      continue;
    }
    if (comment) continue;
    if (ch == '#') {
      comment = true;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\r') continue;
    const int v = hexValue(ch);
    if (v < 0) {
      *why = "holds a character that is not a hexadecimal digit";
      return false;
    }
    if (key->size() >= kMaxKey) {
      *why = "holds more than 64 bytes of key";
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      key->push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) {
    *why = "holds an odd number of hexadecimal digits";
    return false;
  }
  if (key->size() < kMinKey) {
    *why = "holds fewer than 32 bytes of key";
    return false;
  }
  return true;
}

}  // namespace

struct DomainKey::Mac {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  ~Mac() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

DomainKey::DomainKey() = default;
DomainKey::DomainKey(DomainKey&&) noexcept = default;
DomainKey& DomainKey::operator=(DomainKey&& other) noexcept {
  if (this != &other) {
    wipe(key_.data(), key_.size());
    key_ = std::move(other.key_);
    id_ = other.id_;
    mac_ = std::move(other.mac_);
  }
  return *this;
}
DomainKey::~DomainKey() { wipe(key_.data(), key_.size()); }

std::optional<DomainKey> DomainKey::fromBytes(std::span<const uint8_t> key) {
  if (key.size() < kMinKey || key.size() > kMaxKey) return std::nullopt;
  DomainKey k;
  k.key_.assign(key.begin(), key.end());
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(md, kIdLabel, sizeof kIdLabel - 1) == 1 &&
            EVP_DigestUpdate(md, k.key_.data(), k.key_.size()) == 1 && EVP_DigestFinal_ex(md, digest, &len) == 1;
  EVP_MD_CTX_free(md);
  if (!ok || len < 8) return std::nullopt;
  for (int i = 0; i < 8; ++i) k.id_ = (k.id_ << 8) | digest[i];
  k.mac_ = std::make_unique<Mac>();
  k.mac_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!k.mac_->mac) return std::nullopt;
  k.mac_->ctx = EVP_MAC_CTX_new(k.mac_->mac);
  char digestName[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                         OSSL_PARAM_construct_end()};
  if (!k.mac_->ctx || EVP_MAC_init(k.mac_->ctx, k.key_.data(), k.key_.size(), params) != 1) return std::nullopt;
  return k;
}

std::optional<DomainKey> DomainKey::load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "key file " + path + " " + why;
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return fail("is a symbolic link");
    return fail(std::string("cannot be read: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("is not a regular file");
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    ::close(fd);
    return fail("belongs to uid " + std::to_string(st.st_uid) + ", neither this user nor root");
  }
  if (st.st_mode & 077) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(std::string("may be read or written by others (mode ") + mode + "): make it 0600");
  }
  if (st.st_size > static_cast<off_t>(kMaxFile)) {
    ::close(fd);
    return fail("is longer than 4096 bytes");
  }
  char text[kMaxFile];
  size_t got = 0;
  while (got < sizeof text) {
    ssize_t n = ::read(fd, text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  std::vector<uint8_t> bytes;
  bytes.reserve(kMaxKey);
  std::string why;
  const bool parsed = parseKeyText(text, got, &bytes, &why);
  wipe(text, got);
  std::optional<DomainKey> key;
  if (parsed) key = fromBytes(bytes);
  wipe(bytes.data(), bytes.size());
  if (!parsed) return fail(why);
  if (!key) return fail("could not be set up as an HMAC-SHA256 key");
  return key;
}

void DomainKey::mac(std::initializer_list<std::span<const uint8_t>> parts, uint8_t out[wire::kMacSize]) const {
  size_t len = 0;
  // Reusing the context with a null key keeps the key set at construction.
  bool ok = EVP_MAC_init(mac_->ctx, nullptr, 0, nullptr) == 1;
  for (const auto& part : parts)
    if (ok && !part.empty()) ok = EVP_MAC_update(mac_->ctx, part.data(), part.size()) == 1;
  if (ok) ok = EVP_MAC_final(mac_->ctx, out, &len, wire::kMacSize) == 1 && len == wire::kMacSize;
  // A failure of the library leaves a mac no receiver accepts.
  if (!ok) std::memset(out, 0, wire::kMacSize);
}

bool DomainKey::verify(std::span<const uint8_t> covered, std::span<const uint8_t> mac) const {
  if (mac.size() != wire::kMacSize) return false;
  uint8_t want[wire::kMacSize];
  this->mac({covered}, want);
  const bool same = CRYPTO_memcmp(want, mac.data(), wire::kMacSize) == 0;
  wipe(want, sizeof want);
  return same;
}

}  // namespace kzprm
