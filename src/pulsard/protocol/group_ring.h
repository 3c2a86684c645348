// Leader, crown prince and ring neighbours of a group, and the making, merging and
// shrinking of member lists.
//
// A group's list is sorted ascending by priority (member_order.h): the leader is the
// last member, the crown prince the member just below it. Heartbeats travel down the
// ring: each member sends to its downstream neighbour (the next lower member; the
// lowest member's is the leader) and watches its upstream neighbour (the next higher
// member; the leader's is the lowest member). In a one-member group all of them are
// the member itself.
//
// Lists given here may come from packets: an empty list or a member that is not in
// the list is reported (false) and leaves the result as it was, for the caller to
// trace and drop or, for the daemon's own group, to treat as an inconsistency. Main
// thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"

// leader_id := {0, 0}, then the last member; false for an empty group.
bool leader(const GSid_array& group, GSid_t& leader_id);
// The downstream neighbour of member (heartbeats go to it).
bool neighbor(const GSid_array& group, const GSid_t& member, GSid_t& neighbor_id);
// The upstream neighbour of member (its heartbeats are watched).
bool calc_neighbor(const GSid_array& group, const GSid_t& member, GSid_t& neighbor_id);
// The member just below the leader: neighbor(group, leader).
bool crown_prince(const GSid_array& group, GSid_t& prince);

// The clock used to make instance numbers: the time of day (instance numbers are
// made from it and travel in packets) and a sleep. Tests pass their own.
struct InstanceClock {
  void (*now)(timeval&);
  void (*sleep_usec)(long usec);
};
const InstanceClock& default_instance_clock();

// Waits for the next second boundary of the time of day and returns the instance
// word made from that second and maskbits (the first step of starting a one-member
// group; the caller repeats while another local adapter holds the same word).
std::uint32_t next_second_instance(unsigned maskbits, const InstanceClock& clock = default_instance_clock());

// A new group identifier: newgid := {oldgid's address, an instance made now}, waiting
// for the next second while that equals oldgid's instance word; newid := oldid.
void new_group(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid, unsigned maskbits,
               const InstanceClock& clock = default_instance_clock());

// What merge_groups and regroup_after_death found, for the caller's messages.
struct MergeReport {
  bool my_adapter_found = false;        // else "My adapter not in current group."
  bool overflow = false;                // more than 1025 members: the rest left out
  // Each "Adapter ... is already in the current group.": first the adapters in
  // both lists, as the walk meets them; the "My adapter" line comes between
  // these and the removed ones, which already_in_group_removed lists after.
  std::vector<GSid_t> already_in_group;
  std::vector<GSid_t> already_in_group_removed;
};

// The leader side of a join: walks both ascending lists in step by boot address,
// leaving out members whose boot address is unknown and both copies of a member found
// in both lists; the first entry equal to myoldid goes in as mynewid; finally removes
// (by address) the members of to_be_removed_group. false, with newgroup empty, when
// localgroup is empty.
bool merge_groups(const GSid_array& localgroup, const GSid_array& othergroup, GSid_array& newgroup,
                  const GSid_t& myoldid, const GSid_t& mynewid, const GSid_array& to_be_removed_group,
                  MergeReport& report);

struct RegroupReport {
  bool my_adapter_found = false;  // else "My adapter not in current group."
  bool missing_found = false;     // else "Missing adapter not found in my group"
};

// After a death: newgroup := source without the entry equal to missing, in the same
// order, with the entry equal to oldid replaced by newid. The source is the current
// group, or the pending new group while a join batch is collected. false for an
// empty source.
bool regroup_after_death(const GSid_array& source, const GSid_t& oldid, const GSid_t& newid, const GSid_t& missing,
                         GSid_array& newgroup, RegroupReport& report);

// Re-sorts a group by the members' boot addresses (after address changes), ties
// keeping their order. false, leaving the group as it was, when a member's boot
// address is unknown.
bool group_resort(GSid_array& group);
