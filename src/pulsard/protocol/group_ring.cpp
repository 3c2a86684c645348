/*
 * Answers position questions about a sorted member list and builds new lists from old ones. The
 * lookups treat the array as a ring in which the first and last entries are neighbours, so they
 * are right only while the list is in order. merge_groups relies on that order in both inputs,
 * regroup_after_death preserves it, and group_resort restores it after addresses change. Nothing
 * is remembered between calls: results go to the reference arguments, findings go to a report that
 * is reset first, and time comes from the InstanceClock passed in.
 */
#include "pulsard/protocol/group_ring.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/member_order.h"

namespace {

int index_of(const GSid_array& g, const GSid_t& member) {
  int n = GSid_array_count(g);
  for (int i = 0; i < n; ++i)
    if (g.id[i] == member) return i;
  return -1;
}

void wall_now(timeval& t) { GET_TIME_OF_DAY(t); }
void sleep_for(long usec) {
  // A zero or negative wait returns at once; converted to the unsigned useconds_t, a negative one
  // would become a very long sleep.
  if (usec > 0) ::usleep(static_cast<useconds_t>(usec));
}

const InstanceClock kDefaultClock{wall_now, sleep_for};

}  // namespace

const InstanceClock& default_instance_clock() { return kDefaultClock; }

// An empty list gives false in place of stopping the daemon: lists reach these
// from peers' packets (a commit naming no member), and a packet must not end the
// node's topology.
bool leader(const GSid_array& group, GSid_t& leader_id) {
  leader_id = GSid_t{{0, 0}};
  int n = GSid_array_count(group);
  if (n == 0) return false;
  leader_id = group.id[n - 1];
  return true;
}

// Steps one index down, wrapping from the first entry to the last: in the list A, B, C the result
// is C for A and B for C. With a single entry, member is handed back without a lookup.
bool neighbor(const GSid_array& group, const GSid_t& member, GSid_t& neighbor_id) {
  int n = GSid_array_count(group);
  if (n == 0) return false;
  if (n == 1) {
    neighbor_id = member;
    return true;
  }
  int i = index_of(group, member);
  if (i < 0) return false;
  neighbor_id = group.id[i == 0 ? n - 1 : i - 1];
  return true;
}

// The mirror of neighbor(), one index up with a wrap from last to first: in A, B, C the result is
// A for C and B for A.
bool calc_neighbor(const GSid_array& group, const GSid_t& member, GSid_t& neighbor_id) {
  int n = GSid_array_count(group);
  if (n == 0) return false;
  if (n == 1) {
    neighbor_id = member;
    return true;
  }
  int i = index_of(group, member);
  if (i < 0) return false;
  neighbor_id = group.id[i == n - 1 ? 0 : i + 1];
  return true;
}

bool crown_prince(const GSid_array& group, GSid_t& prince) {
  GSid_t l;
  // The short circuit matters: for an empty group leader() gives false and prince is left
  // untouched. In a one-member group the prince is the leader itself.
  return leader(group, l) && neighbor(group, l, prince);
}

std::uint32_t next_second_instance(unsigned maskbits, const InstanceClock& clock) {
  timeval start, t;
  clock.now(start);
  t = start;
  // Sleeps for the rest of the current second, 750000 microseconds if the clock reads .25, then
  // looks again, because a sleep can end early. The loop ends on any change of second.
  while (t.tv_sec == start.tv_sec) {
    clock.sleep_usec(1000000 - t.tv_usec);
    clock.now(t);
  }
  return build_adapter_instance_number(static_cast<std::uint32_t>(t.tv_sec), maskbits);
}

void new_group(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid, unsigned maskbits,
               const InstanceClock& clock) {
  timeval t;
  clock.now(t);
  std::uint32_t instance = build_adapter_instance_number(static_cast<std::uint32_t>(t.tv_sec), maskbits);
  // Only equality with the old instance word causes a wait, so a group made twice within one
  // second still gets two different identifiers.
  while (instance == oldgid.w[1]) {
    clock.sleep_usec(1000000 - t.tv_usec);
    clock.now(t);
    instance = build_adapter_instance_number(static_cast<std::uint32_t>(t.tv_sec), maskbits);
  }
  newgid = GSgid_t{{oldgid.w[0], instance}};
  newid = oldid;
}

bool merge_groups(const GSid_array& localgroup, const GSid_array& othergroup, GSid_array& newgroup,
                  const GSid_t& myoldid, const GSid_t& mynewid, const GSid_array& to_be_removed_group,
                  MergeReport& report) {
  report = MergeReport{};
  // newgroup is emptied before either input is read, so it must not be the same list as localgroup
  // or othergroup.
  clear_GSid_array(newgroup);
  int nl = GSid_array_count(localgroup), no = GSid_array_count(othergroup);
  if (nl == 0) return false;

  auto append = [&](const GSid_t& id) {
    if (!add_id_to_GSid_array(newgroup, id)) report.overflow = true;
  };
  auto append_local = [&](const GSid_t& id) {
    // Only the first match is replaced; a later entry equal to myoldid is copied unchanged.
    if (!report.my_adapter_found && id == myoldid) {
      report.my_adapter_found = true;
      append(mynewid);
    } else {
      append(id);
    }
  };
  auto unknown = [](const GSid_t& id) { return member_defined_addr(id.w[0]) == UNKNOWN_IP_ADDR; };

  int i = 0, j = 0;
  // A two-way merge by boot address. Local 1, 3, 5 and other 2, 3, 6 give 1, 2, 5, 6, with the
  // other list's 3 reported. A local entry dropped as a duplicate never passes through
  // append_local, so it does not set my_adapter_found.
  while (i < nl && j < no) {
    const GSid_t &l = localgroup.id[i], &o = othergroup.id[j];
    if (unknown(l)) {
      ++i;
      continue;
    }
    if (unknown(o)) {
      ++j;
      continue;
    }
    int c = member_compare_addresses(member_defined_addr(l.w[0]), member_defined_addr(o.w[0]));
    if (c == 0) {
      report.already_in_group.push_back(o);
      ++i;
      ++j;
    } else if (c < 0) {
      append_local(l);
      ++i;
    } else {
      append(o);
      ++j;
    }
  }
  // At most one of these two loops has entries left, and they all sort after what has been
  // appended, so copying them in turn keeps the order.
  for (; i < nl; ++i)
    if (!unknown(localgroup.id[i])) append_local(localgroup.id[i]);
  for (; j < no; ++j)
    if (!unknown(othergroup.id[j])) append(othergroup.id[j]);

  int nr = GSid_array_count(to_be_removed_group);
  for (int k = 0; k < nr; ++k) {
    const GSid_t& r = to_be_removed_group.id[k];
    // Checked first so that the report names only members that were really in the merged list.
    if (adapter_is_in_GSid_array(newgroup, r)) {
      remove_node_from_GSid_array(newgroup, r);
      report.already_in_group_removed.push_back(r);
    }
  }
  return true;
}

bool regroup_after_death(const GSid_array& source, const GSid_t& oldid, const GSid_t& newid, const GSid_t& missing,
                         GSid_array& newgroup, RegroupReport& report) {
  report = RegroupReport{};
  int n = GSid_array_count(source);
  if (n == 0) return false;
  GSid_array out;
  clear_GSid_array(out);
  for (int i = 0; i < n; ++i) {
    const GSid_t& e = source.id[i];
    // The missing member is tested before the caller's own id, so if both are the same the entry
    // is dropped rather than renamed, and my_adapter_found stays false unless a second such entry
    // follows.
    if (!report.missing_found && e == missing) {
      report.missing_found = true;
      continue;
    }
    if (!report.my_adapter_found && e == oldid) {
      report.my_adapter_found = true;
      add_id_to_GSid_array(out, newid);
      continue;
    }
    add_id_to_GSid_array(out, e);
  }
  copy_GSid_array(out, newgroup);  // source and newgroup may be the same list
  return true;
}

bool group_resort(GSid_array& group) {
  int n = GSid_array_count(group);
  if (n == 0) return true;
  // Sorting works on a copy, so an unknown address met halfway through returns with the group
  // still unchanged.
  std::vector<defined_and_id> recs(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    recs[i].defined = member_defined_addr(group.id[i].w[0]);
    recs[i].id = group.id[i];
    if (recs[i].defined == UNKNOWN_IP_ADDR) return false;
  }
  auto by_defined = LE_mode ? defined_and_id_compare_LE_funct : defined_and_id_compare_funct;
  std::stable_sort(recs.begin(), recs.end(),
                   [&](const defined_and_id& a, const defined_and_id& b) { return by_defined(a, b) < 0; });
  for (int i = 0; i < n; ++i) group.id[i] = recs[i].id;
  return true;
}
