// Notifications (message kind 1) of both directions: builders and bounded readers
// (layouts in rm_stream.h). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/rm_view.h"
#include "proto/rm_stream/values.h"

namespace rmp {

inline constexpr std::size_t kNotifyHeaderSize = 20;

struct NotifyHeader {
  std::uint16_t code = 0;
  std::uint16_t target_kind = 0;
  std::uint64_t target = 0;  // the class id (kind 2) in its low 16 bits, or the tag
  std::uint16_t class_id() const { return target_kind == kTargetClass ? static_cast<std::uint16_t>(target) : tag_class(target); }
};
NotifyHeader read_notify_header(const View& m);
// A notification's fixed part, to be completed and finished (Writer::finish_message).
Writer notify_writer(std::uint16_t code, std::uint16_t target_kind, std::uint64_t target, std::size_t fixed,
                     ByteOrder order = kHostOrder);

// ---- from the daemon
Bytes make_client_id(ByteOrder order = kHostOrder);
Bytes make_shmseg_id(std::uint32_t id, ByteOrder order = kHostOrder);
Bytes make_error(std::uint32_t kind, std::uint32_t code, ByteOrder order = kHostOrder);
Bytes make_recovery_complete(std::uint16_t class_id, ByteOrder order = kHostOrder);
// 0x1007 (to a manager) or 0x200b (to the daemon).
Bytes make_tav_message(std::uint16_t code, std::uint32_t type, std::uint32_t word, const Bytes& data,
                       ByteOrder order = kHostOrder);
struct TavMessage {
  std::uint32_t type = 0, word = 0;
  View data;
};
bool read_tav_message(const View& m, TavMessage* out);
// 0x1003: the error kind and code.
bool read_error_notification(const View& m, std::uint32_t* kind, std::uint32_t* code);

// IP status data (type 1) and node status data (types 5 to 7).
struct IpAddressStatus {
  bool reachable = false;
  std::string address;  // dotted decimal, at most 31 characters
};
Bytes make_ip_status(std::uint64_t node_id, const std::vector<IpAddressStatus>& addresses, ByteOrder order = kHostOrder);
bool read_ip_status(const View& data, std::uint64_t* node_id, std::vector<IpAddressStatus>* out);
Bytes make_node_status(std::uint64_t node_id, bool up, ByteOrder order = kHostOrder);
bool read_node_status(const View& data, std::uint64_t* node_id, bool* up);

// ---- from the manager
Bytes make_identification(const std::string& name, ByteOrder order = kHostOrder);
// The name of an identification notification, or false.
bool read_identification(const View& m, std::string* name);
Bytes make_shmseg_ready(std::uint32_t id, ByteOrder order = kHostOrder);
Bytes make_shmseg_exhausted(ByteOrder order = kHostOrder);
Bytes make_rsrcs_undefined(std::uint16_t class_id, const std::vector<kz_resource_handle_t>& handles,
                           ByteOrder order = kHostOrder);
bool read_rsrcs_undefined(const View& m, std::vector<kz_resource_handle_t>* handles);

// Attribute values of 0x2004 and 0x2005 (and of the answers that carry values).
struct AttrEntry {
  std::int32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t w1 = 0, w2 = 0;
  Slot slot() const { return slot_of_words(w1, w2); }
};
struct AttrValueIn {
  std::int32_t id = 0;
  std::uint32_t type = 0;
  kz_value_t value{};
};
Bytes make_attrs_modified(std::uint16_t code, std::uint16_t target_kind, std::uint64_t target,
                          const std::vector<AttrValueIn>& values, ByteOrder order = kHostOrder);
// The entries and the value area (bounded by the message); false when the count,
// the entries or the area do not fit.
bool read_attrs_modified(const View& m, std::vector<AttrEntry>* entries, View* area);

struct MatchSetEntry {
  std::uint32_t id = 0, seq = 0, change = 0;
};
Bytes make_match_set_change(std::uint16_t class_id, const kz_resource_handle_t& handle,
                            const std::vector<MatchSetEntry>& entries, ByteOrder order = kHostOrder);
bool read_match_set_change(const View& m, kz_resource_handle_t* handle, std::vector<MatchSetEntry>* entries);

Bytes make_rsrc_moved(std::uint16_t class_id, const kz_resource_handle_t& handle, std::uint64_t node_id,
                      ByteOrder order = kHostOrder);
bool read_rsrc_moved(const View& m, kz_resource_handle_t* handle, std::uint64_t* node_id);

}  // namespace rmp
