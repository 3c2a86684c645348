/*
 * Writes and reads the notification bodies, a put_body and a get_body for each type, which must
 * keep the same field order because no field is tagged on the wire. Writers put the type word
 * first; readers start after it, so most size checks take 4 off the full size. Counts that drive a
 * loop go through checked_count first. A reader that fails may already have changed n, so use n
 * only after kOk.
 */
#include "proto/peer_grp/notification_bodies.h"

#include "proto/peer_grp/peer_grp_rc.h"

using pgwire::Reader;
using pgwire::Writer;

namespace {

// A count read from the wire, checked against what is left of the record.
WireStatus checked_count(Reader& r, std::int64_t count, std::size_t each, std::size_t& out) {
  // The caller has already read the count, so this comes first: a count that was itself cut off
  // gives kShort and its value is not judged.
  if (!r.ok()) return WireStatus::kShort;
  // The 64-bit parameter serves signed and unsigned counts alike: an i32 of -1 stays negative and
  // stops here, while a u32 of 0xFFFFFFFF stays 4294967295 and is left to the next check.
  if (count < 0) return WireStatus::kBadLength;
  // Dividing avoids the overflow that count * each could have. With 20 bytes left and 4 for each
  // item, 5 passes and 6 gives kLengthPastEnd.
  if (each && static_cast<std::uint64_t>(count) > r.remaining() / each) return WireStatus::kLengthPastEnd;
  out = static_cast<std::size_t>(count);
  return WireStatus::kOk;
}

}  // namespace

void put_membership(Writer& w, const std::vector<peer_grp_provider_t>& list) {
  w.u32(static_cast<std::uint32_t>(list.size()));
  for (const auto& p : list) put_provider(w, p);
}

WireStatus get_membership(Reader& r, std::vector<peer_grp_provider_t>& list) {
  std::uint32_t count = r.u32();
  std::size_t n = 0;
  if (auto s = checked_count(r, count, kProviderWireSize, n); s != WireStatus::kOk) return s;
  // Reached only once the count has passed, so a bad count leaves the list as it was, and the
  // reserve is bounded by the bytes really present.
  list.clear();
  list.reserve(n);
  for (std::size_t i = 0; i < n; ++i) list.push_back(get_provider(r));
  return WireStatus::kOk;
}

void put_body(Writer& w, const ResponsivenessNotification& n) {
  w.i32(PEER_GRP_RESPONSIVENESS_NOTIFICATION);
  put_responsiveness(w, n.responsiveness);
  put_protocol_token(w, n.protocol_token);
}

WireStatus get_body(Reader& r, ResponsivenessNotification& n) {
  if (r.remaining() < kResponsivenessNotificationSize - 4) return WireStatus::kShort;
  n.responsiveness = get_responsiveness(r);
  n.protocol_token = get_protocol_token(r);
  return WireStatus::kOk;
}

void put_body(Writer& w, const DelayedErrorNotification& n) {
  w.i32(PEER_GRP_DELAYED_ERROR_NOTIFICATION);
  w.i32(n.request_token);
  w.i32(n.protocol_type);
  w.i32(n.delayed_error_rc);
  w.bytes(n.request);
  // Written whenever the optional is set, without a look at the rc. The two must agree, since the
  // reader goes by the rc alone and would take attributes sent with another rc as part of the
  // request.
  if (n.current_attributes) put_gattr(w, *n.current_attributes);
}

WireStatus get_body(Reader& r, DelayedErrorNotification& n) {
  if (r.remaining() < kDelayedErrorHdrSize - 4) return WireStatus::kShort;
  n.request_token = r.i32();
  n.protocol_type = r.i32();
  n.delayed_error_rc = r.i32();
  // The request has no length on the wire: it is all that follows the header, less the attributes
  // at the tail when the rc calls for them. With 120 bytes left and 88 of attributes, the request
  // is the first 32.
  std::size_t rest = r.remaining();
  n.current_attributes.reset();
  if (n.delayed_error_rc == PEER_GRP_BAD_GROUP_ATTRIBUTES) {
    if (rest < kGattrWireSize) return WireStatus::kShort;
    n.request = r.bytes(rest - kGattrWireSize);
    n.current_attributes = get_gattr(r);
  } else {
    n.request = r.bytes(rest);
  }
  return WireStatus::kOk;
}

void put_body(Writer& w, const AnnouncementNotification& n) {
  w.i32(PEER_GRP_ANNOUNCEMENT_NOTIFICATION);
  w.i32(n.provider_token);
  w.u32(n.summary_code);
  put_membership(w, n.providers);
}

WireStatus get_body(Reader& r, AnnouncementNotification& n) {
  // This size already leaves out the type word: token, summary code and count are 4 bytes each, so
  // nothing is subtracted here.
  if (r.remaining() < kAnnouncementHdrSize) return WireStatus::kShort;
  n.provider_token = r.i32();
  n.summary_code = r.u32();
  return get_membership(r, n.providers);
}

void put_body(Writer& w, const FfdcNotification& n) {
  w.i32(PEER_GRP_NOTIFICATION_RESERVED_1);
  // The length sent is that of the whole slot, whatever the text's own length. Type word 4, length
  // 2, slot 43 and padding 3 make up the 52 bytes.
  w.i16(static_cast<std::int16_t>(kFfdcIdSize));
  w.fixed_text(n.ffdc_id, kFfdcIdSize);
  w.zeros(3);
}

WireStatus get_body(Reader& r, FfdcNotification& n) {
  if (r.remaining() < kFfdcNotificationSize - 4) return WireStatus::kShort;
  std::int16_t len = r.i16();
  if (len < 0 || static_cast<std::size_t>(len) > kFfdcIdSize) return WireStatus::kBadLength;
  // The full slot is read whatever len says, then cut to len; substr copes with a text that is
  // already shorter.
  std::string slot = r.fixed_text(kFfdcIdSize);
  n.ffdc_id = slot.substr(0, static_cast<std::size_t>(len));
  return WireStatus::kOk;
}

void put_body(Writer& w, const InitialSetupNotification& n) {
  w.i32(PEER_GRP_NOTIFICATION_RESERVED_2);
  w.i16(n.node_number);
  w.zeros(2);
  put_limits(w, n.limits);
  w.i16(n.master_delegated);
  w.fixed_text(n.master_prog_name, kMasterProgNameSize);
  w.zeros(2);
  put_norq_version(w, n.active_version);
  w.i32(n.daemon_compiled_gs_level);
  w.i32(n.number_of_configured_nodes);
  // The count word above comes from its own field, not from this list, because the list may be
  // left out while the count is still sent. A list that is sent must have exactly that many nodes.
  for (std::int32_t node : n.configured_nodes) w.i32(node);
}

WireStatus get_body(Reader& r, InitialSetupNotification& n) {
  if (r.remaining() < kInitialSetupSize - 4) return WireStatus::kShort;
  n.node_number = r.i16();
  r.skip(2);
  n.limits = get_limits(r);
  n.master_delegated = r.i16();
  n.master_prog_name = r.fixed_text(kMasterProgNameSize);
  r.skip(2);
  n.active_version = get_norq_version(r);
  n.daemon_compiled_gs_level = r.i32();
  n.number_of_configured_nodes = r.i32();
  n.configured_nodes.clear();
  if (n.number_of_configured_nodes < 0) return WireStatus::kBadLength;
  // The node list is there only for clients that asked for domain events.
  if (r.remaining() == 0) return WireStatus::kOk;
  std::size_t count = 0;
  // At 4 bytes a node, a count of 3 needs 12 bytes here; a partial list is refused with
  // kLengthPastEnd.
  if (auto s = checked_count(r, n.number_of_configured_nodes, 4, count); s != WireStatus::kOk) return s;
  for (std::size_t i = 0; i < count; ++i) n.configured_nodes.push_back(r.i32());
  return WireStatus::kOk;
}

void put_body(Writer& w, const AdapterInfoNotification& n) {
  // The package number picks the layout, and 0 or a negative number counts as the first package.
  // Only the lists of that layout are written; the others are dropped and their counts go out as
  // 0.
  bool first = n.package_number <= 1;
  w.i32(PEER_GRP_NOTIFICATION_RESERVED_3);
  w.i32(n.number_of_configured_adapters);
  w.i32(n.number_of_configured_nodes);
  w.i32(n.new_number_of_configured_adapters);
  w.i32(n.number_of_packages);
  w.i32(n.package_number);
  w.i32(first ? 0 : static_cast<std::int32_t>(n.entries.size()));
  w.i32(n.adapter_config_id);
  w.i32(first ? static_cast<std::int32_t>(n.network_names.size()) : 0);
  w.i32(first ? static_cast<std::int32_t>(n.network_types.size()) : 0);
  w.i32(first ? static_cast<std::int32_t>(kNetworkNameSlot) : 0);
  w.i32(first ? static_cast<std::int32_t>(kNetworkTypeSlot) : 0);
  if (first) {
    // Each a NUL-terminated text cut to fit its slot.
    for (const auto& s : n.network_names) w.fixed_text(s.substr(0, kNetworkNameSlot - 1), kNetworkNameSlot);
    for (const auto& s : n.network_types) w.fixed_text(s.substr(0, kNetworkTypeSlot - 1), kNetworkTypeSlot);
    return;
  }
  for (const auto& e : n.entries) {
    w.u32(e.ip_addr);
    w.i16(e.node_number);
    w.i16(e.configured);
    w.i16(e.number_of_adapters_in_node);
    w.fixed_text(e.interface_name, kInterfaceNameSize);
    w.zeros(2);
    w.i32(e.hb_network_name_index);
    w.i32(e.hb_network_type_index);
  }
}

WireStatus get_body(Reader& r, AdapterInfoNotification& n) {
  if (r.remaining() < kAdapterInfoHdrSize - 4) return WireStatus::kShort;
  n.number_of_configured_adapters = r.i32();
  n.number_of_configured_nodes = r.i32();
  n.new_number_of_configured_adapters = r.i32();
  n.number_of_packages = r.i32();
  n.package_number = r.i32();
  std::int32_t entries = r.i32();
  n.adapter_config_id = r.i32();
  std::int32_t names = r.i32();
  std::int32_t types = r.i32();
  std::int32_t name_len = r.i32();
  std::int32_t type_len = r.i32();
  n.network_names.clear();
  n.network_types.clear();
  n.entries.clear();
  std::size_t count = 0;
  if (n.package_number <= 1) {
    // The loops below step by the compiled slot sizes, so a sender with other sizes must be
    // refused or the texts would be read out of step. Later packages carry 0 here and are not
    // checked.
    if (name_len != static_cast<std::int32_t>(kNetworkNameSlot) || type_len != static_cast<std::int32_t>(kNetworkTypeSlot))
      return WireStatus::kBadLength;
    if (auto s = checked_count(r, names, kNetworkNameSlot, count); s != WireStatus::kOk) return s;
    // Each slot holds a NUL-terminated text: at most the slot less one byte.
    for (std::size_t i = 0; i < count; ++i)
      n.network_names.push_back(r.fixed_text(kNetworkNameSlot).substr(0, kNetworkNameSlot - 1));
    // Checked only after the names are consumed, so that it measures what is left for the types.
    // With 80 bytes for one name and two types, 32 remain here, which is exactly two slots.
    if (auto s = checked_count(r, types, kNetworkTypeSlot, count); s != WireStatus::kOk) return s;
    for (std::size_t i = 0; i < count; ++i)
      n.network_types.push_back(r.fixed_text(kNetworkTypeSlot).substr(0, kNetworkTypeSlot - 1));
    return WireStatus::kOk;
  }
  if (auto s = checked_count(r, entries, kAdapterInfoEntrySize, count); s != WireStatus::kOk) return s;
  for (std::size_t i = 0; i < count; ++i) {
    AdapterInfoEntry e;
    e.ip_addr = r.u32();
    e.node_number = r.i16();
    e.configured = r.i16();
    e.number_of_adapters_in_node = r.i16();
    e.interface_name = r.fixed_text(kInterfaceNameSize);
    // Skips the padding that brings the two indexes to offsets 28 and 32 of the 36-byte entry.
    r.skip(2);
    e.hb_network_name_index = r.i32();
    e.hb_network_type_index = r.i32();
    n.entries.push_back(std::move(e));
  }
  return WireStatus::kOk;
}

void put_body(Writer& w, const DomainEventNotification& n) {
  w.i32(PEER_GRP_DOMAIN_NOTIFICATION);
  w.i32(n.domain_event_type);
  switch (n.domain_event_type) {
    case PEER_GRP_DOMAIN_DISCOVER:
      put_domain_spec(w, n.gs_domain);
      w.u32(n.ip_addr);
      w.u32(n.instance_id);
      break;
    case PEER_GRP_DOMAIN_MERGE:
      put_domain_spec(w, n.gs_domain);
      put_domain_spec(w, n.other_domain);
      break;
    case PEER_GRP_DOMAIN_VERSION:
      put_norq_version(w, n.version);
      put_limits(w, n.limits);
      break;
    case PEER_GRP_DOMAIN_NODE_CONFIG:
      w.u32(static_cast<std::uint32_t>(n.nodes.size()));
      for (std::int32_t node : n.nodes) w.i32(node);
      break;
    // An unknown event goes out as the 8-byte header alone, which the reader answers with
    // kBadType.
    default: break;
  }
}

WireStatus get_body(Reader& r, DomainEventNotification& n) {
  if (r.remaining() < kDomainEventHdrSize - 4) return WireStatus::kShort;
  n.domain_event_type = r.i32();
  switch (n.domain_event_type) {
    case PEER_GRP_DOMAIN_DISCOVER:
      n.gs_domain = get_domain_spec(r);
      n.ip_addr = r.u32();
      n.instance_id = r.u32();
      break;
    case PEER_GRP_DOMAIN_MERGE:
      n.gs_domain = get_domain_spec(r);
      n.other_domain = get_domain_spec(r);
      break;
    case PEER_GRP_DOMAIN_VERSION:
      n.version = get_norq_version(r);
      n.limits = get_limits(r);
      break;
    case PEER_GRP_DOMAIN_NODE_CONFIG: {
      std::size_t count = 0;
      // The count is read while the arguments are evaluated, before checked_count tests r.ok(), so
      // a missing count gives kShort.
      if (auto s = checked_count(r, r.u32(), 4, count); s != WireStatus::kOk) return s;
      n.nodes.clear();
      for (std::size_t i = 0; i < count; ++i) n.nodes.push_back(r.i32());
      break;
    }
    default: return WireStatus::kBadType;
  }
  // The discover, merge and version events are read with no size check beforehand; this test turns
  // a read past the end into kShort.
  return r.ok() ? WireStatus::kOk : WireStatus::kShort;
}
