// Credentials built by hand, the way a peer (honest or not) could build
// them: the encrypted-data record with chosen fields, sealed in the current
// form (signed with a private key), in the old raw-RSA form, or forged
// without any private key against a public exponent of 3 the way the old
// form allowed, and wrapped in a credentials record.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace castest {

struct CredSpec {
  std::uint32_t version = 1;
  std::string client_host;                                       // version 1
  std::vector<std::pair<std::uint32_t, std::string>> client_list;  // version 2 (type, name)
  std::string user = "root";
  std::string target;                                            // "name@host"
  std::uint32_t timestamp = static_cast<std::uint32_t>(std::time(nullptr));
  std::string sealed_key;          // hed_key bytes (empty: none)
  std::uint32_t encdata_magic = 0x73657262;
  // What a newer peer may send: items of tags this side does not know, in
  // every record and list (each a 32-bit item counting the further bytes
  // that belong to it), and bytes after the end labels.
  bool newer_items = false;
  std::string after_encdata;       // bytes after the encrypted data's end label
  std::string after_creds;         // bytes after the credentials' end label
};

// The fields of credentials a daemon made (signed with the key of
// key_blob, private or public: only its size is used), for forging their
// like; the sealed session key is left out.
CredSpec spec_of(const std::string &creds, const std::string &key_blob);

// The encoded encrypted-data record as the daemon writes it.
std::string encode_encdata(const CredSpec &cred);
// The credentials record around sealed encrypted data.
std::string wrap_creds(const CredSpec &cred, const std::string &sealed);
// The current form: record, then its SHA-1 PKCS #1 v1.5 signature.
std::string forge_signed(const CredSpec &cred, const std::string &private_blob);
// The old form: 00, a chunk of k - 2 bytes, FF per block, raw RSA.
std::string forge_raw(const CredSpec &cred, const std::string &private_blob);
// The old form forged with no private key for a public blob of exponent 3:
// one block whose cube, taken without reduction, starts with 00 and the
// record (garbage follows the end label). Empty when the record is too long
// for the modulus.
std::string forge_cube_root(const CredSpec &cred, const std::string &public_blob);
// A session key sealed with OAEP for a public blob (8 bytes given).
std::string seal_key(const std::string &public_blob, const std::string &key8);

// A public key of exponent 3 as old daemons made them (4096 bits, so that the
// cube-root forgery of the old sealed form has room), made once per process.
const std::string &legacy_public_key();

struct Forgery {
  std::string what;
  std::string creds;
};

// Credentials for base's target that a daemon must refuse: the old raw-RSA
// form sealed with the real key, a signature by another key, a cube-root
// forgery against the legacy key (listed under base's target as "legacy" by
// the caller), a byte changed after signing, an unknown item after the
// signature (outside what it covers), an empty record.
std::vector<Forgery> forgeries(const CredSpec &base, const std::string &source_private);

// Holds the whole-file write lock of a file (the trusted host list) as
// another process would, until destroyed.
class FileWriteLock {
 public:
  explicit FileWriteLock(const std::string &path);
  ~FileWriteLock();
  bool held() const { return held_; }
  FileWriteLock(const FileWriteLock &) = delete;
  FileWriteLock &operator=(const FileWriteLock &) = delete;

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace castest
