// The request formats of the node-authentication class, as they arrive from
// nodes (outside bytes, decoded by the framework into structured data): which
// form a request has, its fields, and exactly which elements its signature
// covers. Every element is type-checked before it is read; nothing here
// dereferences a value whose type was not checked.
//
// Forms:
// - unsigned: "RequestNodeManagement" versions 0 and 1;
// - old signed: setACL, clearACL and setupMMPeerDomain without a freshness
//   block, "RequestNodeManagement" versions 512 to 514. Their signature
//   covers only the base fields, concatenated without separators, and nothing
//   makes them fresh: the optional name lists and pairs that follow the
//   signed run are therefore ignored (never trusted), and a replay can do no
//   more than repeat what the node itself asked;
// - fresh signed: the same actions with a freshness block (signature version
//   2, a timestamp and a nonce), "RequestNodeManagement" versions 1024 to 1026
//   (answer forms as 512 to 514) with the freshness as pairs 2000 (timestamp)
//   and 2001 (nonce). The signature covers every element but the signature
//   itself, framed (DVX_COMMON::marshalFramedSD) under the action's name.
//
// Fresh layouts (element index: field):
//   setACL      0 signature, 1 LParID, 2 MTMS, 3 NodePublicKey, 4 NodeHostname,
//               5 host names [], 6 token names [], 7 u32 2, 8 u64 time, 9 nonce
//   clearACL    0 signature, 1 LParID, 2 MTMS, 3 NodeHostname, 4 host names [],
//               5 token names [], 6 u32 2, 7 u64 time, 8 nonce
//   setupMMPeerDomain 0 signature, 1 MTMS, 2 NodeId, 3 u32 2, 4 u64 time, 5 nonce
//   RequestNodeManagement 0 version, 1 signature, 2 NodeHostname, 3 NodeID,
//               4 MTMS, 5 NodePublicKey, then pairs (2000: u64 time, 2001: nonce)
// The answers of fresh requests are signed the same way, over the answer's
// elements and then the request's nonce.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace nodefleet {

enum class SigForm { kUnsigned, kOld, kFresh };

inline constexpr std::uint32_t kFreshSigVersion = 2;
inline constexpr std::uint32_t kFreshMgmtVersion = 1024;  // 1024..1026
inline constexpr int kPairTimestamp = 2000;
inline constexpr int kPairNonce = 2001;
inline constexpr std::uint32_t kMinNonce = 8, kMaxNonce = 64;
// Names in one list of a request. The lists come from a node, less trusted
// than this server: each name is a write of the trusted host list file (and
// an ACL entry) under tokenMutex, and a list without bound would let one
// request grow that file and hold every other request behind it.
inline constexpr std::uint32_t kMaxListNames = 64;

// Decoding results.
enum DecodeStatus {
  kDecodeOk = 0,
  kDecodeTooFew,      // fewer elements than the form needs
  kDecodeBadType,     // an element of the wrong type (or a bad freshness block)
  kDecodeBadValue,    // a null value that is read, an empty host name, node id 0, too many names
  kDecodeVersion,     // a parameter version no form has
};

struct AclRequest {
  SigForm form = SigForm::kOld;
  const kz_binary_t* signature = nullptr;  // null when element 0 is not a binary
  std::uint32_t signatureType = 0;
  const char* lparId = nullptr;
  const char* mtms = nullptr;
  kz_binary_t* publicKey = nullptr;  // setACL only
  const char* hostname = nullptr;
  const kz_array_t* hostList = nullptr;   // non-empty lists only
  const kz_array_t* tokenList = nullptr;
  bool extended = false;      // an optional list was given (even empty): the long answer
  bool extrasIgnored = false; // old form with lists that the signature does not cover
  std::uint64_t timestamp = 0;
  const kz_binary_t* nonce = nullptr;
  std::vector<kz_sd_element_t> signedRun;
};
// setACL (`clear` false) or clearACL.
DecodeStatus decode_acl_request(const kz_structured_data_t* in, bool clear, AclRequest* out);

struct MgmtRequest {
  std::uint32_t version = 0;
  SigForm form = SigForm::kUnsigned;
  int answerForm = 0;  // 0: 7 elements; 1: 11 with host names; 2: 11 with addresses
  const kz_binary_t* signature = nullptr;
  const char* hostname = nullptr;
  std::uint64_t nodeId = 0;
  const char* mtms = nullptr;
  kz_binary_t* publicKey = nullptr;
  const kz_array_t* names1001 = nullptr;
  const kz_array_t* names1000 = nullptr;
  // Accepted attribute pairs in request order: (attribute id, value element).
  std::vector<std::pair<int, const kz_sd_element_t*>> attributes;
  bool extrasIgnored = false;
  std::uint64_t timestamp = 0;
  const kz_binary_t* nonce = nullptr;
  std::vector<kz_sd_element_t> signedRun;
};
DecodeStatus decode_mgmt_request(const kz_structured_data_t* in, MgmtRequest* out);

struct PeerDomainRequest {
  SigForm form = SigForm::kOld;
  const kz_binary_t* signature = nullptr;
  const char* mtms = nullptr;
  std::uint64_t nodeId = 0;
  std::uint64_t timestamp = 0;
  const kz_binary_t* nonce = nullptr;
  std::vector<kz_sd_element_t> signedRun;
};
DecodeStatus decode_peer_domain_request(const kz_structured_data_t* in, PeerDomainRequest* out);

// The freshness of fresh requests: a timestamp within kWindow seconds of the
// server's clock and a nonce not seen from the same frame for the same action
// within the window. At most kCapacity nonces are remembered: when they are
// all still young, further requests are refused until some age (a flood
// cannot push out the record of a nonce that could be replayed). Any thread.
class ReplayGuard {
 public:
  static constexpr std::int64_t kWindow = 300;
  static constexpr std::size_t kCapacity = 8192;
  // True when the request is fresh; it is then remembered.
  bool accept(const char* label, const char* mtms, std::uint64_t timestamp, const kz_binary_t* nonce,
              std::int64_t now);

 private:
  std::mutex mu_;
  std::map<std::string, std::int64_t> seen_;  // key: label, frame and nonce; value: when it stops mattering
};

}  // namespace nodefleet
