// GSid_array: the member list of an adapter membership group.
//
// Entries are kept in ascending priority order: the lowest-priority member first,
// the leader last; at most 1025 members. last_id is the index of the last used entry
// (-1 for an empty list). The wire layout (in daemon packets, where senders may send
// only the used prefix) is in gsid_array_codec.h:
//   0        i32  last_id          message order
//   4 + 8i   u32  entry i, word 0  address word, network order
//   8 + 8i   u32  entry i, word 1  instance word, message order
// 8204 bytes in full. Operations on an adapter match the address word only,
// operations on an id both words. Main thread only.
#pragma once

#include <cstdint>

#include "hb_common/types/adapter_id.h"

inline constexpr int kMaxGroupMembers = 1025;

struct GSid_array {
  std::int32_t last_id;
  GSid_t id[kMaxGroupMembers];
};

// Entries in use, 0..1025, whatever last_id holds.
int GSid_array_count(const GSid_array& a);

void clear_GSid_array(GSid_array& a);
bool GSid_array_is_empty(const GSid_array& a);
// Appends id after the last entry (no ordering); false, and no change, when the list
// already holds 1025 members.
bool add_id_to_GSid_array(GSid_array& a, const GSid_t& id);
// Remove the first entry equal to id (matching the address word only), closing the
// gap; whether one was found.
bool remove_id_from_GSid_array(GSid_array& a, const GSid_t& id);
bool remove_node_from_GSid_array(GSid_array& a, const GSid_t& id);
bool id_is_in_GSid_array(const GSid_array& a, const GSid_t& id);
bool adapter_is_in_GSid_array(const GSid_array& a, const GSid_t& id);
// Finds the first entry with id's address and copies it whole into id.
bool locate_adapter_in_GSid_array(const GSid_array& a, GSid_t& id);
// Finds the first entry with find_id's address, sets its address to replace_by_id's
// keeping its instance word, and writes that instance word into replace_by_id[1].
bool replace_adapter_in_GSid_array(GSid_array& a, const GSid_t& find_id, GSid_t& replace_by_id);
// Replaces the first entry equal to find_id by replace_by_id.
bool replace_id_in_GSid_array(GSid_array& a, const GSid_t& find_id, const GSid_t& replace_by_id);
// Copies last_id and entries 0..last_id.
void copy_GSid_array(const GSid_array& source, GSid_array& destination);
void copy_GSid_array(const GSid_array* source, GSid_array* destination);
