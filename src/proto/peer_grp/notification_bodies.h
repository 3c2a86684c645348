// Bodies of the client protocol's notifications other than the protocol and
// subscription notifications (protocol_notification.h,
// subscription_notification.h). Every body starts with its wire notification
// type as i32 (offset 0); offsets are from the body's start. The init reply
// is framed with the 4-byte header, every other notification with the 8-byte
// one (frame_header.h).
//
// Responsiveness (type 0), 32 bytes
//   4 responsiveness transfer (20) | 24 protocol_token (8): the check's token
// Delayed error (type 2), 16 + request (+ 88)
//   4 request_token i32 | 8 protocol_type i32 | 12 delayed_error_rc i32
//  16 the refused request's body as the daemon kept it, then for rc 13
//     (PEER_GRP_BAD_GROUP_ATTRIBUTES) the group's current attributes (cohort_gattr)
// Announcement (type 6), 16 + 4n
//   4 provider_token i32 | 8 summary_code u32 | 12 count u32 | 16 count providers
// First-failure id (type 99), 52 bytes
//   4 ffdc_id_len i16 (43) | 6 ffdc_id char[43] | 49 padding (3)
// Initial set-up, the init reply (type 100), 84 (+ 4n)
//   4 node_number i16 + 2 padding | 8 limits (12) | 20 master_delegated i16
//  22 master_prog_name char[40] | 62 padding (2) | 64 active_version (12)
//  76 daemon_compiled_gs_level i32 | 80 number_of_configured_nodes i32
//  84 the configured node numbers, i32 each, when the daemon sends them
// Adapter information package (type 101), 48 + ...
//   4 number_of_configured_adapters | 8 number_of_configured_nodes
//  12 new_number_of_configured_adapters | 16 number_of_packages | 20 package_number
//  24 number_of_entries | 28 adapter_config_id | 32 number_of_hb_network_names
//  36 number_of_hb_network_types | 40 hb_network_name_len (48) | 44 hb_network_type_len (16)
//     (all i32; the last four are 0 in packages numbered above 1)
//  package 1 (or lower): the names in 48-byte slots, then the types in 16-byte slots
//  later packages: number_of_entries entries of 36 bytes:
//     0 ip_addr u32 | 4 node_number i16 | 6 configured i16 | 8 number_of_adapters_in_node i16
//    10 interface_name char[16] | 26 padding (2) | 28 hb_network_name_index i32
//    32 hb_network_type_index i32
// Domain event (type 9), 8 + ...
//   4 domain_event_type i32, then by event:
//   1 discover (20): gs_domain (domain record) | ip_addr u32 | instance_id u32
//   2 merge (24): gs_domain | other_domain
//   3 version (24): version (norq version) | limits
//   4 node configuration (4 + 4n): count u32 | count node numbers i32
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

inline constexpr std::size_t kResponsivenessNotificationSize = 32;
inline constexpr std::size_t kDelayedErrorHdrSize = 16;
inline constexpr std::size_t kAnnouncementHdrSize = 12;
inline constexpr std::size_t kFfdcNotificationSize = 52;
inline constexpr std::size_t kFfdcIdSize = 43;
inline constexpr std::size_t kInitialSetupSize = 84;
inline constexpr std::size_t kMasterProgNameSize = 40;
inline constexpr std::size_t kAdapterInfoHdrSize = 48;
inline constexpr std::size_t kNetworkNameSlot = 48;
inline constexpr std::size_t kNetworkTypeSlot = 16;
inline constexpr std::size_t kAdapterInfoEntrySize = 36;
inline constexpr std::size_t kInterfaceNameSize = 16;
inline constexpr std::size_t kDomainEventHdrSize = 8;

struct ResponsivenessNotification {
  peer_grp_responsiveness_transfer_t responsiveness;
  cohort_protocol_token protocol_token;
  bool operator==(const ResponsivenessNotification&) const = default;
};

struct DelayedErrorNotification {
  std::int32_t request_token = 0;
  std::int32_t protocol_type = 0;  // peer_grp_request_t
  std::int32_t delayed_error_rc = 0;
  std::string request;  // the refused request's body
  // Present exactly when delayed_error_rc is PEER_GRP_BAD_GROUP_ATTRIBUTES.
  std::optional<cohort_gattr> current_attributes;
  bool operator==(const DelayedErrorNotification&) const = default;
};

struct AnnouncementNotification {
  std::int32_t provider_token = 0;
  std::uint32_t summary_code = 0;
  std::vector<peer_grp_provider_t> providers;
  bool operator==(const AnnouncementNotification&) const = default;
};

struct FfdcNotification {
  std::string ffdc_id;  // up to 43 bytes, up to the first NUL
  bool operator==(const FfdcNotification&) const = default;
};

struct InitialSetupNotification {
  std::int16_t node_number = 0;
  peer_grp_limits limits;
  std::int16_t master_delegated = 0;
  std::string master_prog_name;  // up to 40 bytes
  peer_grp_norq_version_t active_version;
  std::int32_t daemon_compiled_gs_level = 0;
  std::int32_t number_of_configured_nodes = 0;
  // Sent only to clients that asked for domain events; empty otherwise.
  std::vector<std::int32_t> configured_nodes;
  bool operator==(const InitialSetupNotification&) const = default;
};

struct AdapterInfoEntry {
  std::uint32_t ip_addr = 0;
  std::int16_t node_number = 0;
  std::int16_t configured = 0;
  std::int16_t number_of_adapters_in_node = 0;
  std::string interface_name;  // up to 16 bytes
  std::int32_t hb_network_name_index = 0;
  std::int32_t hb_network_type_index = 0;
  bool operator==(const AdapterInfoEntry&) const = default;
};

struct AdapterInfoNotification {
  std::int32_t number_of_configured_adapters = 0;
  std::int32_t number_of_configured_nodes = 0;
  std::int32_t new_number_of_configured_adapters = 0;
  std::int32_t number_of_packages = 0;
  std::int32_t package_number = 0;
  std::int32_t adapter_config_id = 0;
  // Package 1 (or lower): the network names and types; later packages: entries.
  std::vector<std::string> network_names;
  std::vector<std::string> network_types;
  std::vector<AdapterInfoEntry> entries;
  bool operator==(const AdapterInfoNotification&) const = default;
};

struct DomainEventNotification {
  std::int32_t domain_event_type = 0;  // peer_grp_domain_event_type_t
  peer_grp_domain_spec_t gs_domain;     // discover, merge
  std::uint32_t ip_addr = 0;            // discover
  std::uint32_t instance_id = 0;        // discover
  peer_grp_domain_spec_t other_domain;  // merge
  peer_grp_norq_version_t version;      // version
  peer_grp_limits limits;               // version
  std::vector<std::int32_t> nodes;      // node configuration
  bool operator==(const DomainEventNotification&) const = default;
};

// Body writers (the type word first) and readers (the type word already
// checked by the caller and skipped).
void put_body(pgwire::Writer& w, const ResponsivenessNotification& n);
void put_body(pgwire::Writer& w, const DelayedErrorNotification& n);
void put_body(pgwire::Writer& w, const AnnouncementNotification& n);
void put_body(pgwire::Writer& w, const FfdcNotification& n);
void put_body(pgwire::Writer& w, const InitialSetupNotification& n);
void put_body(pgwire::Writer& w, const AdapterInfoNotification& n);
void put_body(pgwire::Writer& w, const DomainEventNotification& n);
WireStatus get_body(pgwire::Reader& r, ResponsivenessNotification& n);
WireStatus get_body(pgwire::Reader& r, DelayedErrorNotification& n);
WireStatus get_body(pgwire::Reader& r, AnnouncementNotification& n);
WireStatus get_body(pgwire::Reader& r, FfdcNotification& n);
WireStatus get_body(pgwire::Reader& r, InitialSetupNotification& n);
WireStatus get_body(pgwire::Reader& r, AdapterInfoNotification& n);
WireStatus get_body(pgwire::Reader& r, DomainEventNotification& n);

// A membership list: count u32, then count providers.
void put_membership(pgwire::Writer& w, const std::vector<peer_grp_provider_t>& list);
WireStatus get_membership(pgwire::Reader& r, std::vector<peer_grp_provider_t>& list);
