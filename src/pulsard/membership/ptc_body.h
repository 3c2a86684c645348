// Body of PTC (prepare to commit), the leader's proposal to each proposed member.
//
// New form (packet version 1.8 or later), n = last_node:
//   0        i32  last_node     -1..63                                 message order
//   4        i32  max_networks  48                                     message order
//   8 + 32i  config_entry i     (config_array_codec.h), i = 0..n
//   then a 12-byte trailer, an auxiliary record:
//            i32 type = PTC_IN_PREV_STABLE (2), i32 len = 12,
//            u8  flag: 1 when the receiving member is in the leader's last stable
//                group, bytes 9..11 zero (not significant)
//   32n + 52 bytes in all.
// Old form (below 1.8): i32 last_node, then 20-byte config_entry_16 records of the
// entries that have a 16-bit adapter number, then the same trailer (20n + 36 bytes).
// PTC_NAK2 (a member's refusal) is one auxiliary record {PTC_NAK_INFO (3), 12, u32
// reason}. Both travel in the sender's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/config_array.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/byte_cursor.h"

inline constexpr std::size_t kPtcTrailerSize = 12;
inline constexpr std::size_t kPtcNak2Size = 12;
// Largest networks-per-node numbering a proposal may carry.
inline constexpr int kMaxPtcNetworks = 480;

enum ptc_nak_reason_t : std::uint32_t {
  PTCNAK_REASON_BATCHING_JOINS = 1,
  PTCNAK_REASON_ASYMMETRIC = 2,
  PTCNAK_REASON_COMMITTING_CLIENT = 3,
};

// The form a proposal of version v is sent in.
inline bool ptc_new_form(version v) { return !OLDER_VERSION(v, MoreThan16AdapNode_version); }

// The largest body a configuration of 64 entries gives.
inline constexpr std::size_t kPtcMaxBodySize = 8 + 32 * 64 + kPtcTrailerSize;

// Writes the proposal for one member: config in the form v selects (max_networks
// written as 48) and the trailer with in_prev_stable.
bool encode_ptc_body(ByteWriter& w, const config_array& config, version v, bool in_prev_stable);

enum class PtcBodyError { kNone, kTruncated, kBadLastNode, kBadMaxNetworks, kNotRenumbered };

struct ptc_body {
  config_array config;    // in the full form, numbered with 48 networks per node
  bool has_trailer;
  std::int32_t trailer_type;
  std::uint8_t prev_stable_flag;
  std::int32_t refused_value;  // the last_node or max_networks a refused body named
};

// Reads a proposal of version v written in order. Refuses a last_node outside
// -1..63, a max_networks outside 1..480 (new form), entries beyond the body, and a
// numbering that cannot be converted to 48 networks. A trailer that is missing or
// cut short is reported as absent.
PtcBodyError decode_ptc_body(const std::uint8_t* data, std::size_t len, ByteOrder order, version v, ptc_body& out);

const char* ptc_body_error_text(PtcBodyError e);

bool encode_ptc_nak2(ByteWriter& w, std::uint32_t reason);
// The reason of a PTC_NAK2 body; false when the body holds no PTC_NAK_INFO record.
bool decode_ptc_nak2(const std::uint8_t* data, std::size_t len, ByteOrder order, std::uint32_t& reason);
