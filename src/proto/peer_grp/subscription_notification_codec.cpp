/*
 * Writes and reads the subscription notification body: a fixed header followed by optional,
 * self-describing fields. The writer emits a field for each optional that is set, with its length
 * computed before the data is appended. The reader loops over the fields, gives each its own
 * sub-reader and recomputes from the decoded contents how long the field should have been. Both
 * sides therefore rely on the same size formulas, and a changed field layout needs its formula
 * changed in put_body and get_body alike.
 */
#include "proto/peer_grp/subscription_notification.h"

#include "proto/peer_grp/notification_bodies.h"

using pgwire::Reader;
using pgwire::Writer;

namespace {

// Gate for the ids get_body accepts. Its switch sends whatever has no case to the alias branch, so
// an id added here also needs a case there.
constexpr std::uint32_t kSubscriptionFieldIds = COHORT_CURRENT_GROUP_STATE_FIELD | COHORT_CURRENT_PROVIDERS_FIELD |
                                                COHORT_CHANGING_PROVIDERS_FIELD | COHORT_SUBSCRIPTION_SPECIAL_FIELD |
                                                COHORT_LEAVE_INFO_FIELD | COHORT_CURRENT_ADAPTER_ALIAS_INFO |
                                                COHORT_CHANGING_ADAPTER_ALIAS_INFO;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Writes a field whose data the callback appends, padded to 4 bytes.
template <class Fill>
void put_padded_field(Writer& w, std::uint32_t id, std::size_t data_len, Fill fill) {
  w.u32(id);
  w.i32(static_cast<std::int32_t>(round4(data_len)));
  std::size_t start = w.size();
  fill();
  w.pad4_from(start);
}

void put_alias_block(Writer& w, std::uint32_t id, const AliasBlock& b) {
  // Uses entry_size, not the strings' own lengths, as every entry takes a slot of that width. Two
  // entries of 4 bytes give 8 + 16 + 4 = 28.
  std::size_t len = b.entries.size() * b.entry_size + kAliasBlockHdrSize + kAliasBlockSlack;
  put_padded_field(w, id, len, [&] {
    w.u32(b.special_flag);
    w.u32(0);
    w.i32(static_cast<std::int32_t>(b.entries.size()));
    w.i32(static_cast<std::int32_t>(b.entry_size));
    for (const auto& e : b.entries) w.fixed_text(e, b.entry_size);
    w.zeros(kAliasBlockSlack);
  });
}

// Reads the block header and the entries but leaves the slack to get_body. In a 28-byte field 12
// bytes follow the header, so three 4-byte entries pass the test here; get_body then refuses the
// field because no slack is left.
WireStatus get_alias_block(Reader& f, AliasBlock& b) {
  b.special_flag = f.u32();
  f.skip(4);
  std::int32_t count = f.i32();
  std::int32_t size = f.i32();
  if (!f.ok()) return WireStatus::kShort;
  if (count < 0 || size < 0 || static_cast<std::size_t>(size) > kMaxAliasEntrySize) return WireStatus::kBadLength;
  // Zero-width entries use no bytes, so the field's size could not limit their count and the loop
  // could run for as long as the count says.
  if (size == 0 && count > 0) return WireStatus::kBadLength;
  if (size && static_cast<std::size_t>(count) > f.remaining() / static_cast<std::size_t>(size))
    return WireStatus::kLengthPastEnd;
  b.entry_size = static_cast<std::uint32_t>(size);
  b.entries.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    // Raw bytes: an address, not text.
    b.entries.push_back(f.bytes(static_cast<std::size_t>(size)));
  }
  return WireStatus::kOk;
}

}  // namespace

// An optional that is set but empty still produces a field, with a count or length of 0, while an
// unset one produces nothing. The reader keeps that difference.
void put_body(Writer& w, const SubscriptionNotification& n) {
  w.i32(PEER_GRP_SUBSCRIPTION_NOTIFICATION);
  w.i32(n.subscriber_token);
  w.u32(n.subscription_type);
  put_protocol_token(w, n.group_protocol_token);
  w.i32(n.ack_required);
  if (n.current_state)
    put_padded_field(w, COHORT_CURRENT_GROUP_STATE_FIELD, 4 + n.current_state->size(), [&] {
      w.u32(static_cast<std::uint32_t>(n.current_state->size()));
      w.bytes(*n.current_state);
    });
  if (n.current_providers)
    put_padded_field(w, COHORT_CURRENT_PROVIDERS_FIELD, 4 + 4 * n.current_providers->size(),
                     [&] { put_membership(w, *n.current_providers); });
  if (n.changing_providers)
    put_padded_field(w, COHORT_CHANGING_PROVIDERS_FIELD, 4 + 4 * n.changing_providers->size(),
                     [&] { put_membership(w, *n.changing_providers); });
  if (n.special_data)
    put_padded_field(w, COHORT_SUBSCRIPTION_SPECIAL_FIELD, kSpecialDataSize, [&] {
      w.i32(n.special_data->gs_length);
      w.u32(n.special_data->gs_flag);
      w.u32(n.special_data->gs_alias_ip);
    });
  if (n.leave_info)
    put_padded_field(w, COHORT_LEAVE_INFO_FIELD, 4 + 8 * n.leave_info->size(), [&] {
      w.u32(static_cast<std::uint32_t>(n.leave_info->size()));
      for (const auto& l : *n.leave_info) {
        w.u32(l.gs_voluntary_or_failure);
        w.u32(l.gs_voluntary_leave_code);
      }
    });
  if (n.current_aliases) put_alias_block(w, COHORT_CURRENT_ADAPTER_ALIAS_INFO, *n.current_aliases);
  if (n.changing_aliases) put_alias_block(w, COHORT_CHANGING_ADAPTER_ALIAS_INFO, *n.changing_aliases);
}

WireStatus get_body(Reader& r, SubscriptionNotification& n) {
  // The type word has already been consumed, so 20 of the 24 header bytes must remain. A body
  // shorter than that leaves n unchanged; later failures leave it partly filled.
  if (r.remaining() < kSubscriptionHdrSize - 4) return WireStatus::kShort;
  n = SubscriptionNotification{};
  n.subscriber_token = r.i32();
  n.subscription_type = r.u32();
  n.group_protocol_token = get_protocol_token(r);
  n.ack_required = r.i32();
  std::uint32_t seen = 0;
  while (r.remaining() > 0) {
    if (r.remaining() < kMsgFieldHdrSize) return WireStatus::kBadField;
    std::uint32_t id = r.u32();
    std::int32_t len = r.i32();
    if (len < 0 || len % 4) return WireStatus::kBadLength;
    if (static_cast<std::size_t>(len) > r.remaining()) return WireStatus::kLengthPastEnd;
    // The id must have a known bit, be a single bit and not have occurred before. The middle test
    // is needed because 0x30 has known bits yet names two fields: 0x30 & 0x2f is 0x20, not zero.
    if (!(id & kSubscriptionFieldIds) || (id & (id - 1)) || (seen & id)) return WireStatus::kBadField;
    seen |= id;
    // Confines the field's reads to its own bytes, so a wrong count inside cannot run into the
    // next field.
    Reader f = r.sub(static_cast<std::size_t>(len));
    WireStatus s = WireStatus::kOk;
    // Padding ends each field's data: what the data needs, rounded up to 4,
    // must be the field's length.
    std::size_t used = 0;
    switch (id) {
      case COHORT_CURRENT_GROUP_STATE_FIELD: {
        std::uint32_t vlen = f.u32();
        if (!f.ok() || vlen > f.remaining()) {
          s = WireStatus::kLengthPastEnd;
          break;
        }
        n.current_state = f.bytes(vlen);
        // Cannot wrap in 32 bits, since vlen is at most the field's own length, which is a
        // non-negative i32.
        used = 4 + vlen;
        break;
      }
      case COHORT_CURRENT_PROVIDERS_FIELD:
      case COHORT_CHANGING_PROVIDERS_FIELD: {
        auto& list = id == COHORT_CURRENT_PROVIDERS_FIELD ? n.current_providers : n.changing_providers;
        s = get_membership(f, list.emplace());
        used = 4 + 4 * list->size();
        break;
      }
      case COHORT_SUBSCRIPTION_SPECIAL_FIELD: {
        peer_grp_special_data_transfer_t d;
        // Read without checks: a field of 8 bytes makes the third read fail, and the f.ok() test
        // after the switch reports it.
        d.gs_length = f.i32();
        d.gs_flag = f.u32();
        d.gs_alias_ip = f.u32();
        n.special_data = d;
        used = kSpecialDataSize;
        break;
      }
      case COHORT_LEAVE_INFO_FIELD: {
        std::uint32_t count = f.u32();
        if (!f.ok() || count > f.remaining() / 8) {
          s = WireStatus::kLengthPastEnd;
          break;
        }
        n.leave_info.emplace();
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint32_t why = f.u32();
          // Filled by position: the reason word comes first on the wire, then the leave code, as
          // put_body writes them.
          n.leave_info->push_back({why, f.u32()});
        }
        used = 4 + 8 * count;
        break;
      }
      default: {
        auto& block = id == COHORT_CURRENT_ADAPTER_ALIAS_INFO ? n.current_aliases : n.changing_aliases;
        s = get_alias_block(f, block.emplace());
        if (s == WireStatus::kOk) {
          used = block->entries.size() * block->entry_size + kAliasBlockHdrSize + kAliasBlockSlack;
          // The slack after the entries.
          f.skip(kAliasBlockSlack);
        }
        break;
      }
    }
    // The status comes first because used means something only after a successful decode.
    if (s != WireStatus::kOk) return s;
    if (!f.ok()) return WireStatus::kShort;
    // Surplus bytes are refused here, unlike in request bodies. A 5-byte state needs 4 + 5 = 9,
    // rounded to 12, so a field length of 16 gives kBadLength. The padding bytes themselves are
    // not inspected.
    if (round4(used) != static_cast<std::size_t>(len)) return WireStatus::kBadLength;
  }
  return WireStatus::kOk;
}
