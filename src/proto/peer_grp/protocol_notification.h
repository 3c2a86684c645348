// The protocol notification (n-phase 3, approved 4, rejected 5) of the
// client protocol: a 28-byte header, then a field list.
//
// cohort_proposal_msg_hdr (28)
//   0 notification_type i32 | 4 provider_token i32 (the receiving member's)
//   8 protocol_type i32 (peer_grp_request_t) | 12 summary_code u32
//  16 time_limit u16 + 2 padding | 20 present_fields u32 (field ids present)
//  24 use_cached_fields u32 (field ids to take from the client's copy of this
//     protocol's previous notification)
// Each field: id u32, length i32 (data bytes), data; no padding between
// fields. The daemon writes them in this order, each only when present:
//   0x1     protocol token (8)
//   0x10000 lowest group level (4): lowest client-layer level u16, lowest client level u16
//   0x2     phase info (4): gs_num_phases u16, gs_phase_number u16
//   0x4     proposing provider (4)
//   0x8     what changed (4): peer_grp_updates_t bits
//   0x10    current providers (4 + 4n): count, providers
//   0x20    changing providers (4 + 4n)
//   0x40    leave info (4 + 8n): count, then gs_voluntary_or_failure u32,
//           gs_voluntary_leave_code u32 per entry
//   0x80    expel info (8 + n): deactivate phase u32, flag length u32, flag bytes
//   0x100   current group state (4 + n): length u32, bytes
//   0x200   proposed group state (4 + n)
//   0x400   source group state (4 + n)
//   0x800   provider message (4 + n)
//   0x2000  new attributes (88): cohort_gattr
//   one result list (0x20000 .. 0x800000): count u32, then per voter the
//   provider and its vote contents u32, then by list kind (see ResultList);
//   the field length is an upper bound, the bytes after the entries are zero.
// The decoder accepts the fields in any order, each at most once, and
// requires that the fields found are exactly those named present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/peer_grp/common_records.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/wire_order.h"
#include "proto/peer_grp/wire_status.h"

inline constexpr std::size_t kProposalMsgHdrSize = 28;
inline constexpr std::size_t kNotificationHdrSize = 20;  // cohort_notification_hdr
inline constexpr std::size_t kMsgFieldHdrSize = 8;       // cohort_msg_field

struct ExpelInfo {
  std::uint32_t deactivate_phase = 0;
  std::string flag;  // empty: no flag
  bool operator==(const ExpelInfo&) const = default;
};

// One voter of a result list. Which parts an entry holds on the wire depends
// on the list kind; the others stay 0 or empty when decoded.
struct VoterEntry {
  peer_grp_provider_t provider;
  std::uint32_t vote_contents = 0;  // peer_grp_vote_content_t bits
  std::uint32_t vote_value = 0;
  std::uint32_t summary_code = 0;
  std::uint32_t leave_reason = 0;
  std::string state;    // carried when vote_contents has PEER_GRP_VOTE_HAS_STATE_VALUE
  std::string message;  // carried when vote_contents has PEER_GRP_VOTE_HAS_PBM
  bool operator==(const VoterEntry&) const = default;
};

struct ResultList {
  std::uint32_t field_id = COHORT_VOTER_LIST_FIELD;  // which of the seven lists
  std::vector<VoterEntry> entries;
  bool operator==(const ResultList&) const = default;
};

// The bound the daemon writes as a result list's field length.
std::size_t result_list_field_length(const ResultList& list);

struct ProtocolNotification {
  std::int32_t notification_type = PEER_GRP_N_PHASE_NOTIFICATION;
  std::int32_t provider_token = 0;
  std::int32_t protocol_type = 0;
  std::uint32_t summary_code = 0;
  std::uint16_t time_limit = 0;
  // The present-fields word is fields_given(): made from the fields when
  // encoding, checked against them when decoding.
  std::uint32_t use_cached_fields = 0;

  std::optional<cohort_protocol_token> protocol_token;
  std::optional<cohort_lowest_group_level> lowest_group_level;
  std::optional<peer_grp_phase_info_t> phase_info;
  std::optional<peer_grp_provider_t> proposing_provider;
  std::optional<std::uint32_t> whats_changed;
  std::optional<std::vector<peer_grp_provider_t>> current_providers;
  std::optional<std::vector<peer_grp_provider_t>> changing_providers;
  std::optional<std::vector<peer_grp_leave_info_t>> leave_info;
  std::optional<ExpelInfo> expel_info;
  std::optional<std::string> current_state;
  std::optional<std::string> proposed_state;
  std::optional<std::string> source_state;
  std::optional<std::string> provider_message;
  std::optional<cohort_gattr> new_attributes;
  std::optional<ResultList> result_list;

  // The field ids of the fields given.
  std::uint32_t fields_given() const;
  bool operator==(const ProtocolNotification&) const = default;
};

// Writes the body (header and fields; present_fields from fields_given()).
void put_body(pgwire::Writer& w, const ProtocolNotification& n);
// Reads the body after its type word, which the caller has checked (3, 4 or 5).
WireStatus get_body(pgwire::Reader& r, ProtocolNotification& n);
