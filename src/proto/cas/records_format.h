// The four records of the host-based authentication service, each a flat
// sequence of items (tlv_format.h) that starts with a magic and a version and
// ends with its own end label. Items appear in the order of the tables; a
// decoder takes them in any order but each once, and nothing may follow the
// end label.
//
// Request (client to daemon, in the request envelope's payload):
//   0xB0A1 32-bit magic 0x6C706172   0xB0A4 string target name
//   0xB0A2 32-bit version 1          0xB0A5 string target host
//   0xB0A3 32-bit flags              0xB0A6 bytes  data (credentials to check)
//   0xB0AF end
// Reply (daemon to client):
//   0xB0B1 32-bit magic 0x746F6C6B   0xB0B5 error block (empty item: none)
//   0xB0B2 32-bit version 1          0xB0B6 security key (absent without a key)
//   0xB0B3 32-bit flags (bit 0 ambiguous identity)
//   0xB0B4 32-bit status             0xB0B7 bytes  credentials
//                                    0xB0B8 bytes  identity "user@host" with NUL
//   0xB0BF end
// Credentials (travel from the client to the target):
//   0xB0C1 32-bit magic 0x64616378   0xB0C4 client host: string (version 1)
//   0xB0C2 32-bit version 1 or 2            or host id list (version 2)
//   0xB0C3 32-bit flags (0 a name, 1 a list of names, 2 a list of addresses)
//   0xB0C5 bytes  sealed encrypted data (below)
//   0xB0CF end
// Encrypted data (the credentials' sealed part):
//   0xB0E1 32-bit magic 0x73657262   0xB0E5 string client user
//   0xB0E2 32-bit version (as the credentials')
//   0xB0E3 32-bit time stamp (seconds since the epoch; 0 is invalid)
//   0xB0E4 client host (as 0xB0C4)   0xB0EA target "name@host": string (1) or
//                                           a one-entry host id list (2)
//   0xB0E6 bytes  spare 1 (empty)    0xB0E7 32-bit session key type
//   0xB0E8 bytes  session key sealed for the target host
//   0xB0E9 bytes  spare 2 (empty)
//   0xB0EF end
//
// The sealed encrypted data (0xB0C5) is the encoded encrypted-data record
// followed by one RSA block of the source host's private key: a PKCS #1 v1.5
// signature with a SHA-1 digest over the encoded record. The session key
// (0xB0E8) is one RSA-OAEP block (SHA-1) for the target host's public key.
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cas/items_format.h"

namespace cas {

enum : std::uint16_t {
  kTagReqMagic = 0xB0A1,
  kTagReqVersion = 0xB0A2,
  kTagReqFlags = 0xB0A3,
  kTagReqTargetName = 0xB0A4,
  kTagReqTargetHost = 0xB0A5,
  kTagReqData = 0xB0A6,
  kTagReqEnd = 0xB0AF,

  kTagRepMagic = 0xB0B1,
  kTagRepVersion = 0xB0B2,
  kTagRepFlags = 0xB0B3,
  kTagRepStatus = 0xB0B4,
  kTagRepError = 0xB0B5,
  kTagRepKey = 0xB0B6,
  kTagRepCreds = 0xB0B7,
  kTagRepIdentity = 0xB0B8,
  kTagRepEnd = 0xB0BF,

  kTagCrMagic = 0xB0C1,
  kTagCrVersion = 0xB0C2,
  kTagCrFlags = 0xB0C3,
  kTagCrClient = 0xB0C4,
  kTagCrEncdata = 0xB0C5,
  kTagCrEnd = 0xB0CF,

  kTagEdMagic = 0xB0E1,
  kTagEdVersion = 0xB0E2,
  kTagEdTimestamp = 0xB0E3,
  kTagEdClientHost = 0xB0E4,
  kTagEdClientUser = 0xB0E5,
  kTagEdSpare1 = 0xB0E6,
  kTagEdKeyType = 0xB0E7,
  kTagEdKey = 0xB0E8,
  kTagEdSpare2 = 0xB0E9,
  kTagEdTarget = 0xB0EA,
  kTagEdEnd = 0xB0EF,
};

constexpr std::uint32_t kRequestMagic = 0x6C706172;
constexpr std::uint32_t kReplyMagic = 0x746F6C6B;
constexpr std::uint32_t kCredsMagic = 0x64616378;
constexpr std::uint32_t kEncdataMagic = 0x73657262;

constexpr std::uint32_t HBA_C_CREDS_V1 = 1;
constexpr std::uint32_t HBA_C_CREDS_V2 = 2;

// Reply flag.
constexpr std::uint32_t HBA_R_AMBIGUOUS = 0x1;

// Request flags the service reads.
constexpr std::uint32_t SEC_F_NO_RESOLVE = 0x00000800;
constexpr std::uint32_t HBA_F_NO_SESSION_KEY = 0x00400000;

constexpr std::uint32_t SEC_C_KEYTYPE_DES_MD5 = 0x00010202;

}  // namespace cas

// Strings are sec_buffer_s pairs with the NUL counted in the length; a
// version-2 host identity is an hba_hostidlist * in the value with a length of
// entry count x 12. Every buffer is owned by the record (malloc).
struct hba_request {
  std::uint32_t hrq_magic;
  std::uint32_t hrq_version;
  std::uint32_t hrq_flags;
  sec_buffer_desc hrq_target_name;
  sec_buffer_desc hrq_target_host;
  sec_buffer_desc hrq_data;
};

struct hba_reply {
  std::uint32_t hrp_magic;
  std::uint32_t hrp_version;
  std::uint32_t hrp_flags;
  std::uint32_t hrp_status;
  cu_error_t *hrp_error;
  hba_skey hrp_key;
  sec_buffer_desc hrp_creds;
  sec_buffer_desc hrp_identity;
};

struct hba_creds {
  std::uint32_t hcr_magic;
  std::uint32_t hcr_version;
  std::uint32_t hcr_flags;
  sec_buffer_desc hcr_client;
  sec_buffer_desc hcr_encdata;
};

struct hba_encdata {
  std::uint32_t hed_magic;
  std::uint32_t hed_version;
  std::uint32_t hed_timestamp;
  sec_buffer_desc hed_client_host;
  sec_buffer_desc hed_client_user;
  sec_buffer_desc hed_target;
  sec_buffer_desc hed_spare1;
  std::uint32_t hed_key_type;
  sec_buffer_desc hed_key;
  sec_buffer_desc hed_spare2;
};
