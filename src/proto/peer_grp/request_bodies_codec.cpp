/*
 * Converts requests between their structs and body bytes, in the byte order the caller picks.
 * Encoding visits the variant and lets overload resolution choose the encode_body for the held
 * type; encode_request then wraps the result in a frame. Decoding switches on the type number,
 * puts a fresh struct into the variant and fills it in place from a Reader. The decode functions
 * compare the remaining bytes with a fixed minimum first, so the plain reads that follow need no
 * checks of their own, while lengths and counts taken from the body are tested separately. Both
 * directions walk the fields in wire order, so a layout change has to be made in both.
 */
#include <cstring>
#include <type_traits>

#include "proto/peer_grp/frame_header.h"
#include "proto/peer_grp/request_bodies.h"

namespace {

using pgwire::Reader;
using pgwire::Writer;

// Maps a variant alternative to its wire type at compile time. The match is on the exact type,
// which is why the state and message requests are two structs although they share all their
// fields. The final else takes whatever has no branch, so a new alternative needs its branch
// before it.
template <class T>
constexpr cohort_msg_type type_of() {
  if constexpr (std::is_same_v<T, cohort_init_msg>) return COHORT_INIT_MSG;
  else if constexpr (std::is_same_v<T, cohort_join_msg>) return COHORT_JOIN_MSG;
  else if constexpr (std::is_same_v<T, cohort_state_msg>) return COHORT_CHANGE_STATE_MSG;
  else if constexpr (std::is_same_v<T, cohort_message_msg>) return COHORT_PROVIDER_MSG_MSG;
  else if constexpr (std::is_same_v<T, cohort_leave_msg>) return COHORT_LEAVE_MSG;
  else if constexpr (std::is_same_v<T, cohort_expel_msg>) return COHORT_EXPEL_MSG;
  else if constexpr (std::is_same_v<T, cohort_merge_msg>) return COHORT_MERGE_MSG;
  else if constexpr (std::is_same_v<T, cohort_subscribe_msg>) return COHORT_SUBSCRIBE_MSG;
  else if constexpr (std::is_same_v<T, cohort_unsubscribe_msg>) return COHORT_UNSUBSCRIBE_MSG;
  else if constexpr (std::is_same_v<T, cohort_vote_msg>) return COHORT_VOTE_MSG;
  else if constexpr (std::is_same_v<T, cohort_responsiveness_ack_msg>) return COHORT_RESPONSIVENESS_ACK_MSG;
  else if constexpr (std::is_same_v<T, cohort_change_attributes_msg>) return COHORT_CHANGE_ATTRIBUTES_MSG;
  else if constexpr (std::is_same_v<T, cohort_goodbye_msg>) return COHORT_GOODBYE_MSG;
  else if constexpr (std::is_same_v<T, cohort_change_responsiveness_msg>) return COHORT_CHANGE_RESPONSIVENESS_MSG;
  else if constexpr (std::is_same_v<T, cohort_dissolve_domain_msg>) return COHORT_DISSOLVE_DOMAIN_MSG;
  else return COHORT_MASTER_HOSTMBRSHIP_ACK;
}

// The 24-byte prefix of state, message, leave and expel requests.
void put_proposal_fixed(Writer& w, const cohort_protocol_hdr& h, std::uint32_t phases, std::uint16_t limit) {
  put_protocol_hdr(w, h);
  w.u32(phases);
  w.u16(limit);
  // Fills the padding after the 16-bit limit: 16 + 4 + 2 + 2 = 24. The change-attributes request
  // uses these two bytes for valid_src_ref_given, so it writes its prefix itself instead of
  // calling this.
  w.zeros(2);
}

// Does no size check; callers make sure beforehand that at least 24 bytes remain.
void get_proposal_fixed(Reader& r, cohort_protocol_hdr& h, std::uint32_t& phases, std::uint16_t& limit) {
  h = get_protocol_hdr(r);
  phases = r.u32();
  limit = r.u16();
  r.skip(2);
}

void put_counted(Writer& w, const std::string& s) {
  w.i32(static_cast<std::int32_t>(s.size()));
  w.bytes(s);
}

// A counted byte value: a negative count is refused, one past the end too.
WireStatus get_counted(Reader& r, std::string& out) {
  std::int32_t len = r.i32();
  if (!r.ok()) return WireStatus::kShort;
  // The sign has to be tested before the cast below, since a negative count turned into size_t
  // becomes a huge number and would be reported as kLengthPastEnd instead of kBadLength.
  if (len < 0) return WireStatus::kBadLength;
  if (static_cast<std::size_t>(len) > r.remaining()) return WireStatus::kLengthPastEnd;
  out = r.bytes(static_cast<std::size_t>(len));
  return WireStatus::kOk;
}

// Reads count records from the current position. The caller has already read the count, because
// only the caller knows where it stands in the layout.
WireStatus get_providers(Reader& r, std::int32_t count, std::vector<peer_grp_provider_t>& out) {
  if (count < 0) return WireStatus::kBadLength;
  // Dividing the remaining bytes avoids a product that could overflow, and it bounds the reserve
  // below by the real body size. With 4-byte providers and 11 bytes left, 11 / 4 = 2, so a count
  // of 3 is refused.
  if (static_cast<std::size_t>(count) > r.remaining() / kProviderWireSize) return WireStatus::kLengthPastEnd;
  out.clear();
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) out.push_back(get_provider(r));
  return WireStatus::kOk;
}

// The two lengths sit in the fixed part, apart from their bytes, so put_counted does not fit here.
// The script must be appended before the directory, because decode_init finds the directory only
// by having consumed the script.
void encode_body(Writer& w, const cohort_init_msg& m) {
  w.i32(m.pid);
  put_responsiveness(w, m.responsiveness);
  w.i32(static_cast<std::int32_t>(m.deactivate_script.size()));
  w.i32(m.supp_version);
  w.u32(m.supp_euid);
  w.u32(m.supp_egid);
  w.i32(static_cast<std::int32_t>(m.cwd.size()));
  w.u32(m.sock_ctrl);
  w.bytes(m.deactivate_script);
  w.bytes(m.cwd);
}

void encode_body(Writer& w, const cohort_join_msg& m) {
  w.i32(m.provider_token);
  put_gattr(w, m.grp_attr);
  w.i16(m.provider_instance);
  w.fixed_text(m.provider_name, kMemberNameFieldSize);
  w.zeros(2);
}

// Serves both cohort_state_msg and cohort_message_msg, which have no overload of their own and
// convert to this base. Their type numbers differ only through type_of.
void encode_body(Writer& w, const cohort_value_proposal_msg& m) {
  put_proposal_fixed(w, m.hdr, m.num_phases, m.time_limit);
  put_counted(w, m.value);
}

void encode_body(Writer& w, const cohort_leave_msg& m) {
  put_proposal_fixed(w, m.hdr, m.num_phases, m.time_limit);
  w.u32(m.leave_code);
}

void encode_body(Writer& w, const cohort_expel_msg& m) {
  put_proposal_fixed(w, m.hdr, m.num_phases, m.time_limit);
  w.u32(m.deactivate_phase);
  w.i32(static_cast<std::int32_t>(m.providers.size()));
  for (const auto& p : m.providers) put_provider(w, p);
  put_counted(w, m.flag);
}

void encode_body(Writer& w, const cohort_merge_msg& m) { w.bytes(m.raw); }

void encode_body(Writer& w, const cohort_subscribe_msg& m) {
  w.i32(m.subscriber_token);
  w.u32(m.subscription_ctrl);
  w.fixed_text(m.group_name, kGattrNameSize);
}

void encode_body(Writer& w, const cohort_unsubscribe_msg& m) { w.i32(m.subscriber_token); }

// Nothing is aligned between the two counted values: a 3-byte state starts at 28 and puts the
// message length at 31.
void encode_body(Writer& w, const cohort_vote_msg& m) {
  put_protocol_hdr(w, m.hdr);
  w.i32(m.vote_value);
  w.i32(m.default_vote_value);
  put_counted(w, m.state);
  put_counted(w, m.message);
}

void encode_body(Writer& w, const cohort_responsiveness_ack_msg& m) {
  w.i32(m.responsive_rc);
  put_protocol_token(w, m.protocol_token);
}

void encode_body(Writer& w, const cohort_change_attributes_msg& m) {
  put_protocol_hdr(w, m.hdr);
  w.u32(m.num_phases);
  w.u16(m.time_limit);
  w.u16(m.valid_src_ref_given);
  put_gattr(w, m.grp_attr);
  w.u32(static_cast<std::uint32_t>(m.backlevel_providers.size()));
  for (const auto& p : m.backlevel_providers) put_provider(w, p);
}

void encode_body(Writer& w, const cohort_goodbye_msg& m) { w.i32(m.provider_token); }
void encode_body(Writer& w, const cohort_change_responsiveness_msg& m) { put_responsiveness(w, m.responsiveness); }
void encode_body(Writer& w, const cohort_dissolve_domain_msg& m) { put_domain_spec(w, m.domain); }

void encode_body(Writer& w, const cohort_master_hostmbrship_ack_msg& m) {
  w.i32(m.subscriber_token);
  put_protocol_token(w, m.group_protocol_token);
}

// Unlike get_counted, takes a negative length as "not given" rather than as an error. For example,
// script_len 3, cwd_len 0 and the ten trailing bytes "abc/tmp", NUL, "xx" give the script "abc"
// and the directory "/tmp"; the NUL and "xx" stay unread.
WireStatus decode_init(Reader& r, cohort_init_msg& m) {
  if (r.remaining() < kInitFixedSize) return WireStatus::kShort;
  m.pid = r.i32();
  m.responsiveness = get_responsiveness(r);
  std::int32_t script_len = r.i32();
  m.supp_version = r.i32();
  m.supp_euid = r.u32();
  m.supp_egid = r.u32();
  std::int32_t cwd_len = r.i32();
  m.sock_ctrl = r.u32();
  m.deactivate_script.clear();
  if (script_len > 0) {
    // Checked against what is left after the fixed part. The directory test further down runs
    // after the script has been consumed, so the two lengths together cannot exceed the body.
    if (static_cast<std::size_t>(script_len) > r.remaining()) return WireStatus::kLengthPastEnd;
    m.deactivate_script = r.bytes(static_cast<std::size_t>(script_len));
  }
  if (cwd_len > 0) {
    if (static_cast<std::size_t>(cwd_len) > r.remaining()) return WireStatus::kLengthPastEnd;
    m.cwd = r.bytes(static_cast<std::size_t>(cwd_len));
  } else {
    // No length: the text up to the next NUL, never past the body.
    const auto* start = reinterpret_cast<const char*>(r.here());
    std::size_t left = r.remaining();
    // With nothing left the scan is skipped and the directory becomes empty, which is also how an
    // empty cwd written by encode_body comes back.
    const void* nul = left ? std::memchr(start, 0, left) : nullptr;
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : left;
    m.cwd = r.bytes(len);
  }
  return r.ok() ? WireStatus::kOk : WireStatus::kShort;
}

// The whole 128 bytes are required although the last two are padding and are never read, so a body
// of 126 bytes is refused as kShort.
WireStatus decode_join(Reader& r, cohort_join_msg& m) {
  if (r.remaining() < kJoinMsgSize) return WireStatus::kShort;
  m.provider_token = r.i32();
  m.grp_attr = get_gattr(r);
  m.provider_instance = r.i16();
  m.provider_name = r.fixed_text(kMemberNameFieldSize);
  return WireStatus::kOk;
}

WireStatus decode_value_proposal(Reader& r, cohort_value_proposal_msg& m) {
  // The extra 4 cover the value's length word, so the smallest accepted body is 28 bytes, with an
  // empty value.
  if (r.remaining() < kProposalFixedSize + 4) return WireStatus::kShort;
  get_proposal_fixed(r, m.hdr, m.num_phases, m.time_limit);
  return get_counted(r, m.value);
}

WireStatus decode_leave(Reader& r, cohort_leave_msg& m) {
  if (r.remaining() < kLeaveMsgSize) return WireStatus::kShort;
  get_proposal_fixed(r, m.hdr, m.num_phases, m.time_limit);
  m.leave_code = r.u32();
  return WireStatus::kOk;
}

WireStatus decode_expel(Reader& r, cohort_expel_msg& m) {
  // The extra 8 are the provider count and the flag length, the least an expel body holds when it
  // names no providers.
  if (r.remaining() < kExpelFixedSize + 8) return WireStatus::kShort;
  get_proposal_fixed(r, m.hdr, m.num_phases, m.time_limit);
  m.deactivate_phase = r.u32();
  std::int32_t count = r.i32();
  if (auto s = get_providers(r, count, m.providers); s != WireStatus::kOk) return s;
  // The flag's length: 0 or less means no flag.
  std::int32_t len = r.i32();
  // The size check at the top allowed for an empty list only. In a 36-byte body with a count of 1,
  // the provider takes the last 4 bytes and the flag length cannot be read; the count is then what
  // reached too far, hence kLengthPastEnd and not kShort.
  if (!r.ok()) return WireStatus::kLengthPastEnd;
  m.flag.clear();
  if (len > 0) {
    if (static_cast<std::size_t>(len) > r.remaining()) return WireStatus::kLengthPastEnd;
    m.flag = r.bytes(static_cast<std::size_t>(len));
  }
  return WireStatus::kOk;
}

WireStatus decode_subscribe(Reader& r, cohort_subscribe_msg& m) {
  if (r.remaining() < kSubscribeMsgSize) return WireStatus::kShort;
  m.subscriber_token = r.i32();
  m.subscription_ctrl = r.u32();
  m.group_name = r.fixed_text(kGattrNameSize);
  return WireStatus::kOk;
}

WireStatus decode_vote(Reader& r, cohort_vote_msg& m) {
  // The extra 8 are the two length words, both present even when state and message are empty.
  if (r.remaining() < kVoteFixedSize + 8) return WireStatus::kShort;
  m.hdr = get_protocol_hdr(r);
  m.vote_value = r.i32();
  m.default_vote_value = r.i32();
  if (auto s = get_counted(r, m.state); s != WireStatus::kOk) return s;
  // The message part follows the state bytes without alignment.
  if (r.remaining() < 4) return WireStatus::kLengthPastEnd;
  return get_counted(r, m.message);
}

// Only the first 112 bytes are required. A missing or oversized provider list is not an error: the
// vector stays empty and the result is still kOk. Encoding such a message again writes a count of
// 0, so the bytes need not match those received.
WireStatus decode_change_attributes(Reader& r, cohort_change_attributes_msg& m) {
  if (r.remaining() < kChangeAttributesFixedSize) return WireStatus::kShort;
  m.hdr = get_protocol_hdr(r);
  m.num_phases = r.u32();
  m.time_limit = r.u16();
  m.valid_src_ref_given = r.u16();
  m.grp_attr = get_gattr(r);
  m.backlevel_providers.clear();
  if (r.remaining() >= 4) {
    std::uint32_t count = r.u32();
    // The count is unsigned, so this one comparison is enough. With 8 bytes left and 4-byte
    // providers, a count of 2 is read and a count of 3 leaves the list empty.
    if (count <= r.remaining() / kProviderWireSize)
      for (std::uint32_t i = 0; i < count; ++i) m.backlevel_providers.push_back(get_provider(r));
  }
  return WireStatus::kOk;
}

// Handles the requests that have no variable part. The caller's size must cover what the branch
// for T reads, since nothing is checked after the first line. The last branch serves
// cohort_master_hostmbrship_ack_msg.
template <class T>
WireStatus decode_fixed(Reader& r, std::size_t size, T& m) {
  if (r.remaining() < size) return WireStatus::kShort;
  if constexpr (std::is_same_v<T, cohort_unsubscribe_msg>) {
    m.subscriber_token = r.i32();
  } else if constexpr (std::is_same_v<T, cohort_goodbye_msg>) {
    m.provider_token = r.i32();
  } else if constexpr (std::is_same_v<T, cohort_responsiveness_ack_msg>) {
    m.responsive_rc = r.i32();
    m.protocol_token = get_protocol_token(r);
  } else if constexpr (std::is_same_v<T, cohort_change_responsiveness_msg>) {
    m.responsiveness = get_responsiveness(r);
  } else if constexpr (std::is_same_v<T, cohort_dissolve_domain_msg>) {
    m.domain = get_domain_spec(r);
  } else {
    m.subscriber_token = r.i32();
    m.group_protocol_token = get_protocol_token(r);
  }
  return WireStatus::kOk;
}

}  // namespace

cohort_msg_type request_type(const CohortRequest& req) {
  return std::visit([](const auto& m) { return type_of<std::decay_t<decltype(m)>>(); }, req);
}

std::vector<std::uint8_t> encode_request_body(const CohortRequest& req, pgwire::Order order) {
  std::vector<std::uint8_t> out;
  Writer w(out, order);
  std::visit([&w](const auto& m) { encode_body(w, m); }, req);
  return out;
}

std::vector<std::uint8_t> encode_request(const CohortRequest& req, pgwire::Order order) {
  cohort_msg_type type = request_type(req);
  // The type and the choice of header form both come from the held alternative, so they cannot
  // disagree.
  return frame_message(static_cast<std::uint16_t>(type), encode_request_body(req, order), type == COHORT_INIT_MSG, order);
}

// Each emplace discards what out held and starts from default values, so nothing from an earlier
// decode survives. When a decoder fails midway, out already holds the new, partly filled type; an
// unknown type number leaves out untouched.
WireStatus decode_request(std::uint16_t type, const std::uint8_t* body, std::size_t n, pgwire::Order order,
                          CohortRequest& out) {
  Reader r(body, n, order);
  switch (type) {
    case COHORT_INIT_MSG: return decode_init(r, out.emplace<cohort_init_msg>());
    case COHORT_JOIN_MSG: return decode_join(r, out.emplace<cohort_join_msg>());
    case COHORT_CHANGE_STATE_MSG: return decode_value_proposal(r, out.emplace<cohort_state_msg>());
    case COHORT_PROVIDER_MSG_MSG: return decode_value_proposal(r, out.emplace<cohort_message_msg>());
    case COHORT_LEAVE_MSG: return decode_leave(r, out.emplace<cohort_leave_msg>());
    case COHORT_EXPEL_MSG: return decode_expel(r, out.emplace<cohort_expel_msg>());
    // Takes the whole body as it is, so an empty one is valid and no length can be wrong.
    case COHORT_MERGE_MSG: out.emplace<cohort_merge_msg>().raw = r.bytes(n); return WireStatus::kOk;
    case COHORT_SUBSCRIBE_MSG: return decode_subscribe(r, out.emplace<cohort_subscribe_msg>());
    case COHORT_UNSUBSCRIBE_MSG: return decode_fixed(r, kTokenMsgSize, out.emplace<cohort_unsubscribe_msg>());
    case COHORT_VOTE_MSG: return decode_vote(r, out.emplace<cohort_vote_msg>());
    case COHORT_RESPONSIVENESS_ACK_MSG:
      return decode_fixed(r, kResponsivenessAckSize, out.emplace<cohort_responsiveness_ack_msg>());
    case COHORT_CHANGE_ATTRIBUTES_MSG: return decode_change_attributes(r, out.emplace<cohort_change_attributes_msg>());
    case COHORT_GOODBYE_MSG: return decode_fixed(r, kTokenMsgSize, out.emplace<cohort_goodbye_msg>());
    case COHORT_CHANGE_RESPONSIVENESS_MSG:
      return decode_fixed(r, kChangeResponsivenessSize, out.emplace<cohort_change_responsiveness_msg>());
    case COHORT_DISSOLVE_DOMAIN_MSG: return decode_fixed(r, kDissolveDomainSize, out.emplace<cohort_dissolve_domain_msg>());
    case COHORT_MASTER_HOSTMBRSHIP_ACK:
      return decode_fixed(r, kMasterHostMbrAckSize, out.emplace<cohort_master_hostmbrship_ack_msg>());
    default: return WireStatus::kBadType;
  }
}
