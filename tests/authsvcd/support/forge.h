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
  std::string after_encdata;       // bytes after the encrypted data's end label
  bool unknown_item = false;       // an item of an unassigned tag inside it
  std::string after_creds;         // bytes after the credentials' end label
};

// The encoded encrypted-data record of the spec.
std::string encode_encdata(const CredSpec &spec);
// The credentials record around sealed encrypted data.
std::string wrap_creds(const CredSpec &spec, const std::string &sealed);
// The current form: record, then its SHA-1 PKCS #1 v1.5 signature.
std::string forge_signed(const CredSpec &spec, const std::string &private_blob);
// The old form: 00, a chunk of k - 2 bytes, FF per block, raw RSA.
std::string forge_raw(const CredSpec &spec, const std::string &private_blob);
// The old form forged with no private key for a public blob of exponent 3:
// one block whose cube, taken without reduction, starts with 00 and the
// record (garbage follows the end label). Empty when the record is too long
// for the modulus.
std::string forge_cube_root(const CredSpec &spec, const std::string &public_blob);
// A session key sealed with OAEP for a public blob (8 bytes given).
std::string seal_key(const std::string &public_blob, const std::string &key8);

}  // namespace castest
