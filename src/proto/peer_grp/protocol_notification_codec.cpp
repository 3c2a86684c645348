/*
 * Encodes and decodes the body of a protocol notification. put_body writes the fixed header and
 * then each field that is given, in one set order; get_body walks the fields in whatever order
 * they come, gives each its own bounded reader and checks the set found against the header. Result
 * lists have seven layouts, and shape_of describes them for the writer, the reader and the length
 * bound alike, so a layout change belongs there. The two directions are not quite symmetric:
 * put_body writes the type word, while get_body starts after it.
 */
#include "proto/peer_grp/protocol_notification.h"

#include <bit>
#include <utility>

#include "proto/peer_grp/notification_bodies.h"

using pgwire::Reader;
using pgwire::Writer;

namespace {

// Serves both to accept a list field and to refuse a second one, as a notification has room for
// one result list.
constexpr std::uint32_t kResultListIds = COHORT_ALL_LIST_FIELD | COHORT_VOTE_AND_STATEVALUE_LIST_FIELD |
                                         COHORT_VOTE_AND_PBM_LIST_FIELD | COHORT_STATEVALUE_AND_PBM_LIST_FIELD |
                                         COHORT_VOTER_LIST_FIELD | COHORT_STATEVALUE_LIST_FIELD |
                                         COHORT_PBM_LIST_FIELD;

// The fields a protocol notification may carry.
constexpr std::uint32_t kProtocolFieldIds = 0x2FFF | COHORT_LOWEST_GROUP_LEVEL_FIELD | kResultListIds;

// The flags decide which parts an entry has. The fixed size must be no less than what
// put_result_list writes for an entry apart from its string bytes, or the padding count there
// would wrap below zero.
struct ListShape {
  bool vote;     // the entry carries a vote value
  bool state;    // may carry a state value
  bool message;  // may carry a provider message
  std::size_t fixed;  // per-entry bytes of the bound, besides s and m
};

// Any id without a case gets the voter list's shape, so callers must pass a list id.
ListShape shape_of(std::uint32_t id) {
  switch (id) {
    case COHORT_ALL_LIST_FIELD: return {true, true, true, 36};
    case COHORT_VOTE_AND_STATEVALUE_LIST_FIELD: return {true, true, false, 28};
    case COHORT_VOTE_AND_PBM_LIST_FIELD: return {true, false, true, 28};
    case COHORT_STATEVALUE_AND_PBM_LIST_FIELD: return {false, true, true, 24};
    case COHORT_STATEVALUE_LIST_FIELD: return {false, true, false, 20};
    case COHORT_PBM_LIST_FIELD: return {false, false, true, 20};
    default: return {true, false, false, 20};  // voter list
  }
}

// Takes 4 bytes plus the size, without padding; the field lengths computed in put_body count on
// this.
void put_value(Writer& w, const std::string& v) {
  w.u32(static_cast<std::uint32_t>(v.size()));
  w.bytes(v);
}

// A counted value filling exactly the field's data.
WireStatus get_exact_value(Reader& f, std::string& out) {
  std::uint32_t len = f.u32();
  if (!f.ok()) return WireStatus::kShort;
  // Equality, not just an upper bound: in a 9-byte field the count must be 5, and a count of 4
  // would leave a stray byte.
  if (len != f.remaining()) return WireStatus::kBadLength;
  out = f.bytes(len);
  return WireStatus::kOk;
}

// A counted value inside a result-list entry.
WireStatus get_inner_value(Reader& f, std::string& out) {
  std::uint32_t len = f.u32();
  if (!f.ok()) return WireStatus::kLengthPastEnd;
  // Further entries or padding may follow, so a smaller length is fine here, unlike in
  // get_exact_value.
  if (len > f.remaining()) return WireStatus::kLengthPastEnd;
  out = f.bytes(len);
  return WireStatus::kOk;
}

// The length covers the data alone, not these 8 bytes. The caller must then write exactly that
// many, because the decoder finds the next field by it.
void begin_field(Writer& w, std::uint32_t id, std::size_t len) {
  w.u32(id);
  w.i32(static_cast<std::int32_t>(len));
}

// The length goes out before the entries, so it is computed first as a bound and the gap is filled
// with zeros. One voter in a COHORT_ALL_LIST_FIELD list with state "ab" and message "c", both
// content bits set, gives a bound of 4 + 36 + 3 = 43; the data take 35 and 8 zeros follow.
void put_result_list(Writer& w, const ResultList& list) {
  std::size_t len = result_list_field_length(list);
  begin_field(w, list.field_id, len);
  // Taken after the field header, so that the difference below counts data bytes only.
  std::size_t start = w.size();
  ListShape sh = shape_of(list.field_id);
  w.u32(static_cast<std::uint32_t>(list.entries.size()));
  for (const auto& e : list.entries) {
    put_provider(w, e.provider);
    w.u32(e.vote_contents);
    if (sh.vote) w.u32(e.vote_value);
    w.u32(e.summary_code);
    w.u32(e.leave_reason);
    // The content bit decides, not the string: a state without its bit is left out, and a bit with
    // an empty state sends a zero length. The reader and result_list_field_length test the same
    // conditions.
    if (sh.state && (e.vote_contents & PEER_GRP_VOTE_HAS_STATE_VALUE)) put_value(w, e.state);
    if (sh.message && (e.vote_contents & PEER_GRP_VOTE_HAS_PBM)) put_value(w, e.message);
  }
  w.zeros(len - (w.size() - start));
}

// Bytes after the last entry are left unread and not checked, since the field length is only a
// bound.
WireStatus get_result_list(Reader& f, std::uint32_t id, ResultList& list) {
  list.field_id = id;
  list.entries.clear();
  ListShape sh = shape_of(id);
  std::uint32_t count = f.u32();
  if (!f.ok()) return WireStatus::kShort;
  // Every entry takes at least 16 bytes; a count beyond that cannot fit.
  if (count > f.remaining() / 16) return WireStatus::kLengthPastEnd;
  for (std::uint32_t i = 0; i < count; ++i) {
    VoterEntry e;
    e.provider = get_provider(f);
    e.vote_contents = f.u32();
    if (sh.vote) e.vote_value = f.u32();
    e.summary_code = f.u32();
    e.leave_reason = f.u32();
    // One check covers all the fixed words of the entry, and it comes before vote_contents is used
    // to decide which strings follow.
    if (!f.ok()) return WireStatus::kLengthPastEnd;
    if (sh.state && (e.vote_contents & PEER_GRP_VOTE_HAS_STATE_VALUE))
      if (auto s = get_inner_value(f, e.state); s != WireStatus::kOk) return s;
    if (sh.message && (e.vote_contents & PEER_GRP_VOTE_HAS_PBM))
      if (auto s = get_inner_value(f, e.message); s != WireStatus::kOk) return s;
    list.entries.push_back(std::move(e));
  }
  return WireStatus::kOk;
}

// The cast relies on get_body having refused negative lengths already.
WireStatus get_fixed_len(std::int32_t len, std::size_t want) {
  return static_cast<std::size_t>(len) == want ? WireStatus::kOk : WireStatus::kBadLength;
}

}  // namespace

// Starts with 4 for the count. Three entries in a voter list give 4 + 3 * 20 = 64, which is exact;
// the shapes with a vote and a string leave some slack.
std::size_t result_list_field_length(const ResultList& list) {
  ListShape sh = shape_of(list.field_id);
  std::size_t len = 4;
  for (const auto& e : list.entries) {
    len += sh.fixed;
    if (sh.state && (e.vote_contents & PEER_GRP_VOTE_HAS_STATE_VALUE)) len += e.state.size();
    if (sh.message && (e.vote_contents & PEER_GRP_VOTE_HAS_PBM)) len += e.message.size();
  }
  return len;
}

// A field counts as given when its optional is set, even if it holds an empty string or list.
// Phase info with what changed gives 0x2 | 0x8 = 0xA.
std::uint32_t ProtocolNotification::fields_given() const {
  std::uint32_t f = 0;
  if (protocol_token) f |= COHORT_PROTOCOL_TOKEN_FIELD;
  if (lowest_group_level) f |= COHORT_LOWEST_GROUP_LEVEL_FIELD;
  if (phase_info) f |= COHORT_PHASE_INFO_FIELD;
  if (proposing_provider) f |= COHORT_PROPOSING_PROVIDER_FIELD;
  if (whats_changed) f |= COHORT_WHATS_CHANGED_FIELD;
  if (current_providers) f |= COHORT_CURRENT_PROVIDERS_FIELD;
  if (changing_providers) f |= COHORT_CHANGING_PROVIDERS_FIELD;
  if (leave_info) f |= COHORT_LEAVE_INFO_FIELD;
  if (expel_info) f |= COHORT_EXPEL_INFO_FIELD;
  if (current_state) f |= COHORT_CURRENT_GROUP_STATE_FIELD;
  if (proposed_state) f |= COHORT_PROPOSED_GROUP_STATE_FIELD;
  if (source_state) f |= COHORT_SOURCE_GROUP_STATE_FIELD;
  if (provider_message) f |= COHORT_PROVIDER_MESSAGE_FIELD;
  if (new_attributes) f |= COHORT_NEW_ATTRIBUTES_FIELD;
  // The list's own id goes in unchecked; get_body accepts it only if it is one of the list ids.
  if (result_list) f |= result_list->field_id;
  return f;
}

void put_body(Writer& w, const ProtocolNotification& n) {
  w.i32(n.notification_type);
  w.i32(n.provider_token);
  w.i32(n.protocol_type);
  w.u32(n.summary_code);
  w.u16(n.time_limit);
  // Padding that puts the present-fields word at offset 20.
  w.zeros(2);
  w.u32(n.fields_given());
  w.u32(n.use_cached_fields);
  if (n.protocol_token) {
    begin_field(w, COHORT_PROTOCOL_TOKEN_FIELD, kProtocolTokenWireSize);
    put_protocol_token(w, *n.protocol_token);
  }
  if (n.lowest_group_level) {
    begin_field(w, COHORT_LOWEST_GROUP_LEVEL_FIELD, 4);
    w.u16(n.lowest_group_level->supp_level);
    w.u16(n.lowest_group_level->client_level);
  }
  if (n.phase_info) {
    begin_field(w, COHORT_PHASE_INFO_FIELD, 4);
    w.u16(n.phase_info->gs_num_phases);
    w.u16(n.phase_info->gs_phase_number);
  }
  if (n.proposing_provider) {
    begin_field(w, COHORT_PROPOSING_PROVIDER_FIELD, kProviderWireSize);
    put_provider(w, *n.proposing_provider);
  }
  if (n.whats_changed) {
    begin_field(w, COHORT_WHATS_CHANGED_FIELD, 4);
    w.u32(*n.whats_changed);
  }
  if (n.current_providers) {
    begin_field(w, COHORT_CURRENT_PROVIDERS_FIELD, 4 + 4 * n.current_providers->size());
    put_membership(w, *n.current_providers);
  }
  if (n.changing_providers) {
    begin_field(w, COHORT_CHANGING_PROVIDERS_FIELD, 4 + 4 * n.changing_providers->size());
    put_membership(w, *n.changing_providers);
  }
  // Two entries give a length of 4 + 2 * 8 = 20, the same sum get_body checks.
  if (n.leave_info) {
    begin_field(w, COHORT_LEAVE_INFO_FIELD, 4 + 8 * n.leave_info->size());
    w.u32(static_cast<std::uint32_t>(n.leave_info->size()));
    for (const auto& l : *n.leave_info) {
      w.u32(l.gs_voluntary_or_failure);
      w.u32(l.gs_voluntary_leave_code);
    }
  }
  // The 8 bytes are the phase and the flag length, and both are written even when the flag is
  // empty.
  if (n.expel_info) {
    begin_field(w, COHORT_EXPEL_INFO_FIELD, 8 + n.expel_info->flag.size());
    w.u32(n.expel_info->deactivate_phase);
    put_value(w, n.expel_info->flag);
  }
  // These four fields share one layout, and the array order is their order on the wire. Pointers
  // avoid copying the strings.
  const std::pair<std::uint32_t, const std::optional<std::string>*> values[] = {
      {COHORT_CURRENT_GROUP_STATE_FIELD, &n.current_state},
      {COHORT_PROPOSED_GROUP_STATE_FIELD, &n.proposed_state},
      {COHORT_SOURCE_GROUP_STATE_FIELD, &n.source_state},
      {COHORT_PROVIDER_MESSAGE_FIELD, &n.provider_message},
  };
  for (const auto& [id, v] : values) {
    // Tests the optional, not the string: a given but empty state is still sent, with length 4 and
    // count 0.
    if (!*v) continue;
    begin_field(w, id, 4 + (*v)->size());
    put_value(w, **v);
  }
  if (n.new_attributes) {
    begin_field(w, COHORT_NEW_ATTRIBUTES_FIELD, kGattrWireSize);
    put_gattr(w, *n.new_attributes);
  }
  if (n.result_list) put_result_list(w, *n.result_list);
}

// On failure n may hold the fields decoded so far, so it is meaningful only after kOk.
WireStatus get_body(Reader& r, ProtocolNotification& n) {
  // The caller has already consumed the 4-byte type word, which leaves 24 bytes of header.
  if (r.remaining() < kProposalMsgHdrSize - 4) return WireStatus::kShort;
  // Clears what an earlier decode left, and puts notification_type back to its default too; a type
  // stored in n before the call is lost.
  n = ProtocolNotification{};
  n.provider_token = r.i32();
  n.protocol_type = r.i32();
  n.summary_code = r.u32();
  n.time_limit = r.u16();
  r.skip(2);
  std::uint32_t present = r.u32();
  n.use_cached_fields = r.u32();
  std::uint32_t seen = 0;
  while (r.remaining() > 0) {
    // Trailing bytes too few for a field header are an error, not padding.
    if (r.remaining() < kMsgFieldHdrSize) return WireStatus::kBadField;
    std::uint32_t id = r.u32();
    std::int32_t len = r.i32();
    if (len < 0) return WireStatus::kBadLength;
    if (static_cast<std::size_t>(len) > r.remaining()) return WireStatus::kLengthPastEnd;
    // The id must be a single known bit, not met before and named in the header. An id of 0x3
    // fails although both its bits are known, as the switch and the seen mask treat an id as one
    // flag.
    if (std::popcount(id) != 1 || !(id & kProtocolFieldIds) || (seen & id) || !(present & id))
      return WireStatus::kBadField;
    // Two different list ids pass the duplicate test above, yet the second would overwrite the
    // first in result_list.
    if ((id & kResultListIds) && (seen & kResultListIds)) return WireStatus::kBadField;
    seen |= id;
    // Confines the field's reads to its own bytes, so a wrong count inside cannot run into the
    // next field.
    Reader f = r.sub(static_cast<std::size_t>(len));
    WireStatus s = WireStatus::kOk;
    switch (id) {
      case COHORT_PROTOCOL_TOKEN_FIELD:
        if ((s = get_fixed_len(len, kProtocolTokenWireSize)) == WireStatus::kOk) n.protocol_token = get_protocol_token(f);
        break;
      case COHORT_LOWEST_GROUP_LEVEL_FIELD:
        if ((s = get_fixed_len(len, 4)) == WireStatus::kOk) {
          std::uint16_t supp = f.u16();
          n.lowest_group_level = cohort_lowest_group_level{supp, f.u16()};
        }
        break;
      case COHORT_PHASE_INFO_FIELD:
        if ((s = get_fixed_len(len, 4)) == WireStatus::kOk) {
          std::uint16_t phases = f.u16();
          n.phase_info = peer_grp_phase_info_t{phases, f.u16()};
        }
        break;
      case COHORT_PROPOSING_PROVIDER_FIELD:
        if ((s = get_fixed_len(len, kProviderWireSize)) == WireStatus::kOk) n.proposing_provider = get_provider(f);
        break;
      case COHORT_WHATS_CHANGED_FIELD:
        if ((s = get_fixed_len(len, 4)) == WireStatus::kOk) n.whats_changed = f.u32();
        break;
      case COHORT_CURRENT_PROVIDERS_FIELD:
      case COHORT_CHANGING_PROVIDERS_FIELD: {
        auto& list = id == COHORT_CURRENT_PROVIDERS_FIELD ? n.current_providers : n.changing_providers;
        list.emplace();
        s = get_membership(f, *list);
        // Leftover bytes mean that the provider count and the field length disagree.
        if (s == WireStatus::kOk && f.remaining()) s = WireStatus::kBadLength;
        break;
      }
      case COHORT_LEAVE_INFO_FIELD: {
        std::uint32_t count = f.u32();
        // Checked before the loop, so the count is bounded by bytes really present. Where size_t
        // has 64 bits, the widening keeps a count of 0x20000000 from wrapping to a length of 4.
        if (!f.ok() || static_cast<std::size_t>(len) != 4 + 8 * static_cast<std::size_t>(count)) {
          s = WireStatus::kBadLength;
          break;
        }
        n.leave_info.emplace();
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint32_t why = f.u32();
          n.leave_info->push_back({why, f.u32()});
        }
        break;
      }
      case COHORT_EXPEL_INFO_FIELD: {
        ExpelInfo e;
        // A failed read here is not tested at once; get_exact_value reports it through its own
        // ok() check, and expel_info stays unset.
        e.deactivate_phase = f.u32();
        s = get_exact_value(f, e.flag);
        if (s == WireStatus::kOk) n.expel_info = std::move(e);
        break;
      }
      case COHORT_CURRENT_GROUP_STATE_FIELD: s = get_exact_value(f, n.current_state.emplace()); break;
      case COHORT_PROPOSED_GROUP_STATE_FIELD: s = get_exact_value(f, n.proposed_state.emplace()); break;
      case COHORT_SOURCE_GROUP_STATE_FIELD: s = get_exact_value(f, n.source_state.emplace()); break;
      case COHORT_PROVIDER_MESSAGE_FIELD: s = get_exact_value(f, n.provider_message.emplace()); break;
      case COHORT_NEW_ATTRIBUTES_FIELD:
        if ((s = get_fixed_len(len, kGattrWireSize)) == WireStatus::kOk) n.new_attributes = get_gattr(f);
        break;
      // Only list ids get here: the checks above refuse unknown ids, and each other accepted id
      // has its case.
      default: s = get_result_list(f, id, n.result_list.emplace()); break;
    }
    if (s != WireStatus::kOk) return s;
    // Catches reads past the field's end in cases that set no status of their own.
    if (!f.ok()) return WireStatus::kBadLength;
  }
  // Fields not named in the header were refused in the loop, so a difference means a named one
  // never came: present 0xA with only 0x2 found fails here.
  if (seen != present) return WireStatus::kBadField;
  return WireStatus::kOk;
}
