/*
 * Keeps the table of which group each node's adapters are in, from messages and from changes of
 * the local groups. A member reports its own adapters to its group leader; the leader merges the
 * report into the table and broadcasts what the table says about its members; each receiver merges
 * that, passes it on to its other groups, and compares it with its own state to decide whether its
 * report must be repeated. Table changes stand between start_update and end_update, and open_batch
 * and end_batch keep one such bracket open across several calls. The send and receive halves must
 * agree on what is left out of a message, since a missing entry is read as a statement too.
 */
#include "pulsard/connectivity/node_connectivity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pulsard/connectivity/connectivity_ids.h"
#include "pulsard/connectivity/grace_periods.h"
#include "pulsard/connectivity/group_connections_codec.h"
#include "pulsard/connectivity/hb_nct.h"
#include "pulsard/membership/id_text.h"
#include "hb_common/types/gsid_array_codec.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"

namespace {

// The count follows the version of the group: 16 entries for an older one, 48 otherwise.
int offsets_reported(const server_state& s) { return OLDER_VERSION(s.CurrentVersion, MoreThan16AdapNode_version) ? 16 : 48; }

// Looks at the first word alone, because the second carries an instance and differs between
// disabled ids.
bool is_disabled(const GSgid_t& g) { return g.w[0] == DISABLED_IP_ADDR; }

}  // namespace

// The disabled id this node reports for its own adapter on an offset carries the
// instance word of that offset's group id: the leader's answer is checked against it,
// and an answer that can never agree would keep the member repeating its report.
GSgid_t NodeConnectivity::disabled_id_for(int offset) {
  return GSgid_t{{DISABLED_IP_ADDR, ctx_.st(offset).my_gid.w[1]}};
}

// Returns nothing, so that a handler can count, trace and leave in one return statement. It does
// not undo table changes made before the refusal.
void NodeConnectivity::refuse(int offset, const char* function, const char* what) {
  ++refused_;
  ctx_.log.trace(offset, function, "%s\n", what);
}

// Calling it again while a batch is open does nothing, so handlers call it before each change and
// a message without news opens none. The table must exist; the callers check that first.
void NodeConnectivity::open_batch() {
  if (nct_update_started_) return;
  ctx_.nct->start_update();
  nct_update_started_ = true;
}

// Does nothing when no batch is open. handle_node_connectivity returns with its batch still open,
// so the changes of several reports can be closed by one call here.
void NodeConnectivity::end_batch() {
  if (!nct_update_started_ || ctx_.nct == nullptr) return;
  ctx_.nct->end_update();
  nct_update_started_ = false;
}

// A deadline that already runs is left alone, so a stream of changes cannot keep pushing the
// computation back. During either grace period nothing is scheduled.
void NodeConnectivity::schedule_reachability() {
  if (ctx_.grace->is_in_grace_period() || ctx_.grace->is_in_node_grace_period()) return;
  timeval& t = ctx_.e().node_reachability_deadline();
  if (!deadline_running(t)) t = ctx_.now();
}

// ---- NODE_CONNECTIVITY ----

void NodeConnectivity::send_node_connectivity(int offset) {
  if (ctx_.nct == nullptr) return;
  server_state& s = ctx_.st(offset);
  const int me = ctx_.my_node();
  // Traces serial numbers 0 to 9 and then one in 128, so a report that repeats for long does not
  // fill the log.
  if (s.node_connectivity_sn <= 9 || s.node_connectivity_sn % 128 == 0)
    ctx_.log.trace(offset, "send_node_connectivity", "CurAdap %d\n", offset);
  // Member lists run from 0 to last_id inclusive, so last_id 0 means this adapter is alone. Then
  // there is nobody to agree with, and the repeat is stopped.
  if (s.my_group.last_id > 0)
    s.Tnodeconnectivity = ctx_.now();
  else
    stop_deadline(s.Tnodeconnectivity);
  const int n = offsets_reported(s);
  auto groups = std::make_unique<GSid_array>();
  clear_GSid_array(*groups);
  // Slot 0 carries the serial number instead of an id, which shifts the adapters by one: offset 0
  // is in slot 1, and the receiver subtracts the 1 again.
  groups->id[0] = GSid_t{{s.node_connectivity_sn, 0}};
  const timeval now = ctx_.now();
  for (int i = 0; i < n; ++i) {
    const server_state& t = ctx_.st(i);
    // Stays unknown for an adapter whose group is not stable and for one still within its grace
    // time; the leader leaves the table alone for such entries.
    GSgid_t g = kUnknownGroupId;
    if (ctx_.e().adapter_is_enabled(i) && t.my_gstatus == Hb_Group_Stable) {
      ctx_.log.info(offset, 604, "Node %ld Adapter %ld is in group %s.\n", static_cast<long>(me), static_cast<long>(i),
                    gsid_text(t.my_gid).c_str());
      // The real group id is given for the sending offset alone. Another offset is reported as
      // disabled when its adapter is alone in its group, and as unknown when it has company.
      if (i == offset)
        g = t.my_group.last_id > 0 ? t.my_gid : disabled_id_for(i);
      else
        g = t.my_group.last_id == 0 ? disabled_id_for(i) : kUnknownGroupId;
    } else if (ctx_.e().adapter_is_enabled(i)) {
      ctx_.log.info(offset, 605, "Node %ld Adapter %ld Group is Unstable.\n", static_cast<long>(me), static_cast<long>(i));
    } else if (t.myself.address == UNKNOWN_IP_ADDR || !t.in_use ||  // an unused offset has no address either
               (deadline_running(t.Treach_grace) && !after_time(now, t.Treach_grace, t.Treach_grace_interval))) {
      ctx_.log.info(offset, 605, "Node %ld Adapter %ld Group is Unstable.\n", static_cast<long>(me), static_cast<long>(i));
    } else {
      ctx_.log.info(offset, 606, "Node %ld Adapter %ld is Disabled.\n", static_cast<long>(me), static_cast<long>(i));
      g = disabled_id_for(i);
    }
    groups->id[i + 1] = g;
  }
  ++s.node_connectivity_sn;
  groups->last_id = n;
  // Room for the longest list: 4 bytes of last_id and 49 slots of 8 bytes make 396, the same as 12
  // + 8 * 48. With 16 offsets 140 bytes are used.
  std::uint8_t body[12 + 8 * 48];
  ByteWriter w(body, sizeof body, kHostOrder);
  encode_ncm_list(w, *groups, GSidArrayForm::kUsedPrefix);
  ctx_.e().GSsend(s.my_id, s.my_gid, s.my_leader, s.my_gid, NODE_CONNECTIVITY, body, static_cast<int>(w.position()),
                  s.my_gstatus, s.CurrentVersion);
}

// Runs on the group leader. The length is checked before the list is decoded, and group and sender
// are checked before the table is touched.
void NodeConnectivity::handle_node_connectivity(int offset, const GSid_t& other_id, const GSgid_t& other_gid,
                                                const std::uint8_t* body, std::size_t len, ByteOrder order) {
  if (ctx_.nct == nullptr) return;
  server_state& s = ctx_.st(offset);
  std::int32_t last_id = -1;
  // Fewer than 4 bytes leave last_id at -1, so a body too short to hold the count is refused
  // together with a negative count.
  if (len >= 4) last_id = static_cast<std::int32_t>(load_u32(body, order));
  if (last_id < 0) return refuse(offset, "handle_node_connectivity", "last_id for groups list bad.");
  auto groups = std::make_unique<GSid_array>();
  ByteReader r(body, len, order);
  // The sum is made in 64 bits. A last_id of 2147483647 needs 17179869188 bytes and is refused; in
  // 32 bits the same sum would wrap to 4 and pass.
  if (static_cast<std::uint64_t>(len) < 8ull * static_cast<std::uint64_t>(last_id) + 12 ||
      !decode_ncm_list(r, *groups, GSidArrayForm::kUsedPrefix))
    return refuse(offset, "handle_node_connectivity", "Indicated message length conflicts with number of groups.");
  // A report that arrives after the group has changed, or after this node stopped leading it, says
  // nothing about the present group.
  if (other_gid != s.my_gid || !s.i_am_the_leader) {
    ctx_.log.error(offset, "handle_node_connectivity", 64,
                   "2523-063 Node is not in my group, ignoring Node Connectivity message!\n");
    return;
  }
  const int n = ctx_.get_node_number(other_id, offset);
  if (n < 0) {
    ctx_.log.error(offset, "handle_node_connectivity", 65,
                   "2523-064 Node number for %s is not valid, ignoring message!\n", gsid_text(other_id).c_str());
    return;
  }
  const int offsets = ctx_.nct->number_of_adapters();
  // Entries beyond the table's own number of adapters are ignored, so a sender that reports 48
  // offsets can talk to a smaller table.
  for (int k = 1; k <= groups->last_id && k - 1 < offsets; ++k) {
    const int o = k - 1;
    const GSgid_t g = groups->id[k];
    // The first word of a real group id is looked up as an adapter address on that offset. If no
    // node owns it the rest of the message is dropped; entries before it have been applied.
    if (is_real_group(g) && ctx_.e().lookup_node_number(o, g.w[0]) == -1) {
      ctx_.log.trace(offset, "handle_node_connectivity", "Got msg with unknown group id %s\n", gsid_text(g).c_str());
      return;
    }
    if (g.w[0] == UNKNOWN_IP_ADDR) continue;
    GSgid_t cell;
    ctx_.nct->node_adapter_number_to_amg(n, o, cell);
    // Reports repeat, so most of the time nothing differs; skipping equal cells keeps a repeat
    // from opening a batch.
    if (g == cell) continue;
    open_batch();
    ctx_.nct->modify_node(n, g, o);
  }
}

// ---- GROUP_CONNECTIVITY ----

void NodeConnectivity::send_group_connectivity(int offset) {
  if (ctx_.nct == nullptr) return;
  server_state& s = ctx_.st(offset);
  s.Tgroupconnectivity = ctx_.now();
  // Each send stretches the pause by one second up to the configured interval: from 4 s it goes to
  // 5, 6 and so on. A change in the group sets it back to 4.
  if (sooner(s.TcurrentGroupconnectivity_interval, s.Tgroupconnectivity_interval))
    s.TcurrentGroupconnectivity_interval.tv_sec += 1;
  group_connections_header h{};
  // Receivers drop a number that is not above the last one they stored for the group, so the
  // number rises with each message, even one that is not sent in the end.
  h.serial_number = s.group_connectivity_sn++;
  h.group_leader = s.my_id;
  h.group_id = s.my_gid;
  const int n_offsets = offsets_reported(s);
  std::vector<group_nodes> records;
  bool capped = false;
  for (int i = 0; i <= s.my_group.last_id; ++i) {
    const int n = ctx_.get_node_number(s.my_group.id[i], offset);
    if (n < 0) continue;
    for (int a = 0; a < n_offsets; ++a) {
      GSgid_t g;
      if (!ctx_.nct->node_adapter_number_to_amg(n, a, g)) continue;
      // While this node's own adapter on the offset is unstable, the table's cells for that offset
      // are not passed on.
      if (ctx_.e().adapter_is_enabled(a) && ctx_.st(a).my_gstatus == Hb_Group_Unstable) continue;
      // Only the group of the sending offset is listed by id. For other offsets just the disabled
      // adapters are listed, and handle_group_connectivity relies on that when it judges a missing
      // entry.
      if (a != offset && !is_disabled(g)) continue;
      if (g.w[0] == UNKNOWN_IP_ADDR) continue;
      // One record stands for one group on one offset, with a bit for each node. If nodes 3 and 5
      // are both in the group, the second finds the first's record and adds its bit.
      group_nodes* rec = nullptr;
      for (group_nodes& r : records)
        if (r.group_id == g && r.adapter_index == a) rec = &r;
      if (rec == nullptr) {
        // The table can name more groups than a message holds only when members told
        // it so; what does not fit is left out, never a reason to stop.
        if (records.size() >= static_cast<std::size_t>(MAX_GROUPS_ACCESSIBLE)) {
          capped = true;
          continue;
        }
        records.emplace_back();
        // Adding a record may move the vector's storage, so the pointer is taken after the
        // insertion and not kept for the next node.
        rec = &records.back();
        std::memset(rec, 0, sizeof *rec);
        rec->group_id = g;
        rec->adapter_index = static_cast<std::uint8_t>(a);
        rec->len = 16;
      }
      bit_set(rec->nodes, n);
    }
  }
  if (capped)
    ctx_.log.trace(offset, "send_group_connectivity", "More than %d groups to report: the rest is left out.\n",
                   MAX_GROUPS_ACCESSIBLE);
  if (ctx_.log.debug()) {
    dump_group_records(offset, records, false);
    dump_group_records(offset, records, true);
  }
  // Records that do not pack small enough can make the message longer than a packet
  // body, which could never be sent: every member would then miss every group. The
  // last records are left out until it fits, and the trace says how many.
  std::vector<std::uint8_t> buf = encode_group_connections(h, records, true, PACKET_MAX_BODY);
  std::size_t left_out = 0;
  // An empty result means the message did not fit. The loop ends at the latest when no record is
  // left.
  while (buf.empty() && !records.empty()) {
    records.pop_back();
    ++left_out;
    buf = encode_group_connections(h, records, true, PACKET_MAX_BODY);
  }
  if (left_out > 0)
    ctx_.log.trace(offset, "send_group_connectivity",
                   "%zu group records left out: the message would not fit a packet of %d bytes.\n", left_out,
                   static_cast<int>(PACKET_MAX_BODY));
  if (buf.empty()) return;
  ctx_.e().GSbroadcast(s.my_id, s.my_gid, s.my_group, GROUP_CONNECTIVITY, buf.data(), static_cast<int>(buf.size()),
                       s.my_gstatus);
}

// The records of a GROUP_CONNECTIVITY message as they go out or came in: the whole
// bitmap of each, or, packed, its non-zero bytes and then their indices. A record's
// bytes go on one line rather than a line each.
void NodeConnectivity::dump_group_records(int offset, const std::vector<group_nodes>& records, bool packed) {
  for (const group_nodes& r : records) {
    ctx_.log.info(offset, 641, "Group Connectivity Entry, Adapter Index = %ld, Group Id = %s\n",
                  static_cast<long>(r.adapter_index), gsid_text(r.group_id).c_str());
    std::vector<std::uint8_t> bytes(r.nodes, r.nodes + kNodeBitmapBytes);
    // The packed form lists the non-zero bytes and then their positions: with byte 0 as 28, byte 2
    // as 01 and the rest zero, the line shows 28 01 00 02.
    if (packed && group_nodes_packable(r)) {
      std::vector<std::uint8_t> values, indices;
      for (int b = 0; b < MAX_GCM_NODE_ENTRIES; ++b)
        if (r.nodes[b] != 0) {
          values.push_back(r.nodes[b]);
          indices.push_back(static_cast<std::uint8_t>(b));
        }
      bytes = values;
      bytes.insert(bytes.end(), indices.begin(), indices.end());
    }
    std::string line = "\tbitmap = ";
    char one[8];
    for (std::uint8_t b : bytes) {
      std::snprintf(one, sizeof one, "%02lx ", static_cast<unsigned long>(b));
      line += one;
    }
    if (ctx_.log.enabled(642)) ctx_.log.info_text(offset, 642, line);
    ctx_.log.info(offset, 612, "\n");
  }
}

// Remembers recent messages in a ring and tells whether this one was there. The caller forwards a
// message on false, so each is passed on once while it stays in the ring.
bool NodeConnectivity::have_we_seen_this_GCM(const GSgid_t& amg_id, std::uint32_t serial_number) {
  // Goes back from the newest entry and stops short of the slot to be written next. That slot is
  // therefore never the one found, and e still holds its old count after the write below.
  for (int k = 1; k < MAX_GCM_ID_CACHE; ++k) {
    const int i = (gcm_id_next_entry_ - k + MAX_GCM_ID_CACHE) % MAX_GCM_ID_CACHE;
    gcm_id_cache_entry& e = gcm_id_array_[i];
    if (e.amg_id != amg_id || e.serial_number != serial_number || e.num_times_seen == 0) continue;
    gcm_id_array_[gcm_id_next_entry_] = {amg_id, serial_number, e.num_times_seen + 1};
    ctx_.log.info(ctx_.cur(), 702, "GROUP_CONNECTIVITY message %s seq no %d seen %d times\n",
                  gsid_text(amg_id).c_str(), static_cast<int>(serial_number), e.num_times_seen + 1);
    // The entry has moved to the newest slot, so the old copy is blanked. A message that keeps
    // coming back is thus the last to be overwritten.
    e.amg_id.w[0] = 0;
    e.num_times_seen = 0;
    gcm_id_next_entry_ = (gcm_id_next_entry_ + 1) % MAX_GCM_ID_CACHE;
    return true;
  }
  gcm_id_array_[gcm_id_next_entry_] = {amg_id, serial_number, 1};
  gcm_id_next_entry_ = (gcm_id_next_entry_ + 1) % MAX_GCM_ID_CACHE;
  return false;
}

// Tells whether the record names a node that the table has in this node's own group on the same
// offset. False when the local adapter is not enabled or the table does not know the group.
bool NodeConnectivity::common_nodes_in_AMG(const group_nodes& group) {
  const int a = group.adapter_index;
  if (a >= kMaxOffsets || !ctx_.e().adapter_is_enabled(a)) return false;
  Hb_node_list mine(kNodeCount);
  if (!ctx_.nct->amg_to_nodes(ctx_.st(a).my_gid, mine)) return false;
  for (int n = 0; n < kNodeCount; ++n)
    if (bit_isset(group.nodes, n) && mine.contains(n)) return true;
  return false;
}

// Checks and merges record by record, so a message refused half way has already changed the table
// for its earlier records. The steps that mark it as handled come after the walk, so a repeat with
// the same serial number is looked at again.
void NodeConnectivity::handle_group_connectivity(int offset, const GSgid_t& sender_gid, const std::uint8_t* body,
                                                 std::size_t len, ByteOrder order) {
  if (ctx_.nct == nullptr) return;
  const char* fn = "handle_group_connectivity";
  GroupConnectionsReader reader(body, len, order);
  group_connections_header h;
  if (reader.header(h) != GroupConnectionsError::kNone)
    return refuse(offset, fn, group_connections_error_text(reader.error()));
  server_state& s = ctx_.st(offset);
  const GSid_t other_id = h.group_leader;
  const GSgid_t other_gid = h.group_id;
  // A forwarded copy comes in a packet of another group than the one named in its header.
  const bool forwarded = sender_gid != h.group_id;
  // During a commit the local group is about to change, so a direct message about it is ignored.
  if (!forwarded && (s.committing_leader || s.committing_client)) return;
  const int offsets = static_cast<int>(ctx_.e().offsets());
  bool consistent[kMaxOffsets] = {};
  bool present[kMaxOffsets] = {};
  // Stays -1 for a forwarded message and for a group this node is not in; the comparison at the
  // end is then skipped.
  int sender_offset = -1;
  for (int o = 0; o < offsets; ++o)
    if (!forwarded && ctx_.st(o).my_gid == other_gid) sender_offset = o;
  ctx_.log.info(offset, 607, "Received a GROUP CONNECTIVITY message(%ld) from node %s in group %s.\n",
                static_cast<long>(h.serial_number), gsid_text(other_id).c_str(), gsid_text(other_gid).c_str());
  std::uint32_t stored = 0;
  // Equal numbers count as old: with 7 stored, 7 is dropped and 8 is taken. The drop comes before
  // the forwarding step.
  if (ctx_.nct->validate_amg(other_gid) && ctx_.nct->get_amg_sequence_number(other_gid, stored) &&
      stored >= h.serial_number)
    return;
  if (ctx_.log.debug()) {
    // The records as the sender dumps its own: whole, then packed. A damaged record
    // ends the dump; the walk below refuses the message for it.
    GroupConnectionsReader all(body, len, order);
    group_connections_header ignored;
    std::vector<group_nodes> received;
    group_nodes r;
    if (all.header(ignored) == GroupConnectionsError::kNone)
      while (received.size() < static_cast<std::size_t>(MAX_GROUPS_ACCESSIBLE) && all.next(r)) received.push_back(r);
    dump_group_records(offset, received, false);
    dump_group_records(offset, received, true);
  }

  const int me = ctx_.my_node();
  const int last_set = configured_nodes_bitmap_.last_set;
  group_nodes rec;
  while (reader.next(rec)) {
    const int a = rec.adapter_index;
    if (a >= offsets || a >= ctx_.nct->number_of_adapters()) return refuse(offset, fn, "adapter has bad value.");
    // The bound is the number of bitmap bytes that cover the highest configured node: with node 20
    // as the highest, (20 + 8) / 8 gives 3 bytes, enough for nodes 0 to 23.
    if (rec.entries > (last_set + 8) / 8) return refuse(offset, fn, "Value of entries too large (1).");
    const GSgid_t g = rec.group_id;
    const server_state& t = ctx_.st(a);
    const bool enabled = ctx_.e().adapter_is_enabled(a);
    if (enabled && t.my_gstatus == Hb_Group_Unstable) continue;
    if (is_disabled(g))
      ctx_.log.info(offset, 609, "Adapter %ld is Disabled on the following nodes.\n\t", static_cast<long>(a));
    else
      ctx_.log.info(offset, 608, "Adapter %ld is in group %s on the following nodes.\n\t", static_cast<long>(a),
                    gsid_text(g).c_str());
    if (forwarded && common_nodes_in_AMG(rec)) continue;
    // The record disagrees with local state if it names a group for an adapter that is not
    // enabled, another group than the present one, or a real group for an adapter that is alone.
    const bool contradicts = (!enabled && !is_disabled(g)) || (enabled && t.my_group.last_id > 0 && g != t.my_gid) ||
                             (enabled && t.my_group.last_id == 0 && !is_disabled(g));
    // When such a record also names this node, the sender's view is out of date and the whole
    // record is passed over. present stays false for the offset, so the check after the walk
    // treats it as missing.
    if (contradicts && me >= 0 && me < kNodeCount && bit_isset(rec.nodes, me)) continue;
    for (int n = 0; n < kNodeCount; ++n) {
      if (!bit_isset(rec.nodes, n)) continue;
      if (n > last_set) return refuse(offset, fn, "node_number too large.");
      if (n == me) {
        present[a] = true;
        const bool stable = t.my_gstatus == Hb_Group_Stable;
        // Agreement means the same group id, or a disabled id with the same instance word for an
        // adapter that is alone or not enabled. For the last, the address must be known.
        consistent[a] = (enabled && stable && g == t.my_gid) ||
                        (enabled && stable && t.my_group.last_id == 0 && is_disabled(g) && g.w[1] == t.my_gid.w[1]) ||
                        (!enabled && t.myself.address != UNKNOWN_IP_ADDR && is_disabled(g) && g.w[1] == t.my_gid.w[1]);
      }
      GSgid_t cell;
      ctx_.nct->node_adapter_number_to_amg(n, a, cell);
      if (g == cell) {
        ctx_.log.info(offset, 610, "%ld ", static_cast<long>(n));
        continue;
      }
      if (is_real_group(g) && ctx_.e().lookup_node_number(a, g.w[0]) == -1) {
        ctx_.log.trace(offset, fn, "Got msg with unknown group id %s\n", gsid_text(g).c_str());
        ++refused_;
        return;
      }
      open_batch();
      ctx_.log.info(offset, 611, "(%ld) ", static_cast<long>(n));
      ctx_.nct->modify_node(n, g, a);
    }
    ctx_.log.info(offset, 612, "\n");
  }
  // next returns false both at the end of the message and on a damaged record, and the error alone
  // tells them apart.
  if (reader.error() != GroupConnectionsError::kNone)
    return refuse(offset, fn, group_connections_error_text(reader.error()));

  // Reached only after the entire message has been accepted, so a damaged one is not spread to
  // other groups.
  if (!have_we_seen_this_GCM(other_gid, h.serial_number)) {
    std::vector<std::uint8_t> host;
    if (group_connections_to_host_order(body, len, order, host)) forward_message(other_id, other_gid, host);
  }

  if (sender_offset >= 0) {
    bool all = true;
    for (int o = 0; o < offsets; ++o) {
      const server_state& t = ctx_.st(o);
      const bool enabled = ctx_.e().adapter_is_enabled(o);
      if (!present[o]) {
        const bool unstable = t.my_gstatus == Hb_Group_Unstable;
        // An offset missing from the message agrees when the sender had no reason to list it: its
        // group is unstable, or it has other members and is not the sender's own offset. A stable
        // adapter that is alone should have been listed as disabled, so its absence disagrees.
        consistent[o] = (enabled && (unstable || t.my_group.last_id != 0) && o != sender_offset) ||
                        (enabled && unstable) || (!enabled && t.myself.address == UNKNOWN_IP_ADDR) ||
                        // An offset not in use has no address, like an adapter not yet
                        // known; without this an unused offset below the last one in use
                        // would keep the node connectivity message repeating for ever.
                        !t.in_use;
      }
      all = all && consistent[o];
    }
    server_state& so = ctx_.st(sender_offset);
    if (all) {
      // The leader's table matches this node on all offsets, so its report on this offset need not
      // be repeated.
      if (deadline_running(so.Tnodeconnectivity)) {
        stop_deadline(so.Tnodeconnectivity);
        ctx_.log.info(sender_offset, 728, "Node Connectivity Message stopped on adapter offset %ld.\n",
                      static_cast<long>(sender_offset));
      }
    } else {
      send_node_connectivity_on_stable_offsets();
    }
  }

  // Stored after the merge; from now on this number and lower ones are dropped for the group.
  ctx_.nct->set_amg_sequence_number(other_gid, h.serial_number);
  if (nct_update_started_) {
    end_batch();
    schedule_reachability();
  }
}

// Offsets whose repeat is already running are passed over, so one disagreement after another does
// not multiply the reports. The current offset is switched for each send and put back at the end.
void NodeConnectivity::send_node_connectivity_on_stable_offsets() {
  const int saved = ctx_.cur();
  for (unsigned o = 0; o < ctx_.e().offsets(); ++o) {
    const int i = static_cast<int>(o);
    const server_state& t = ctx_.st(i);
    if (!ctx_.e().adapter_is_enabled(i) || t.my_gstatus != Hb_Group_Stable || deadline_running(t.Tnodeconnectivity))
      continue;
    ctx_.e().set_current_offset(i);
    send_node_connectivity(i);
  }
  ctx_.e().set_current_offset(saved);
}

void NodeConnectivity::forward_message(const GSid_t& other_id, const GSgid_t& other_gid,
                                       std::vector<std::uint8_t>& body) {
  (void)other_id;
  (void)other_gid;
  const int cur = ctx_.cur();
  server_state& s = ctx_.st(cur);
  const int me = ctx_.my_node();
  // duplicate marks the nodes in the group the message came in on, which get it without help.
  // already marks those served through an earlier offset of the loop.
  std::vector<bool> duplicate(kNodeCount, false), already(kNodeCount, false);
  for (int i = 0; i <= s.my_group.last_id; ++i) {
    const int n = ctx_.get_node_number(s.my_group.id[i], cur);
    if (n < 0 || n >= kNodeCount) {
      ctx_.log.error(cur, "forward_message", 67, "2523-066 Node number of %s in my group not found.\n",
                     gsid_text(s.my_group.id[i]).c_str());
      continue;
    }
    duplicate[static_cast<std::size_t>(n)] = true;
  }
  for (unsigned uo = 0; uo < ctx_.e().offsets(); ++uo) {
    const int o = static_cast<int>(uo);
    if (o == cur || !ctx_.e().adapter_is_enabled(o)) continue;
    const server_state& t = ctx_.st(o);
    auto list = std::make_unique<GSid_array>();
    clear_GSid_array(*list);
    std::vector<int> recipients;
    // Of the nodes that are in both groups, the lowest and the highest numbered pass the message
    // on and those between stay quiet. With 2, 5 and 9 in both, 2 and 9 send; node 5 sees a lower
    // and a higher one and drops its list.
    bool not_lowest = false, not_highest = false;
    for (int i = 0; i <= t.my_group.last_id; ++i) {
      const int n = ctx_.get_node_number(t.my_group.id[i], o);
      if (n < 0 || n >= kNodeCount) {
        ctx_.log.error(cur, "forward_message", 68, "2523-067 Adapter(%s) at offset %ld not found.\n",
                       gsid_text(t.my_group.id[i]).c_str(), static_cast<long>(o));
        continue;
      }
      if (duplicate[static_cast<std::size_t>(n)] && n < me) not_lowest = true;
      if (duplicate[static_cast<std::size_t>(n)] && n > me) not_highest = true;
      if (not_lowest && not_highest) {
        clear_GSid_array(*list);
        recipients.clear();
        break;
      }
      if (!duplicate[static_cast<std::size_t>(n)] && !already[static_cast<std::size_t>(n)]) {
        add_id_to_GSid_array(*list, t.my_group.id[i]);
        recipients.push_back(n);
      }
    }
    if (GSid_array_is_empty(*list)) continue;
    s.forwardVersion = t.CurrentVersion;
    if (OLDER_VERSION(t.CurrentVersion, MoreThan16AdapNode_version)) group_connectivity_trim_offsets(body, 16);
    // Marked only once the list is really going out. A list dropped above marks nobody, so its
    // nodes can still be reached through a later offset.
    for (int n : recipients) already[static_cast<std::size_t>(n)] = true;
    ctx_.e().GSbroadcast(t.my_id, t.my_gid, *list, GROUP_CONNECTIVITY_FORWARD, body.data(),
                         static_cast<int>(body.size()), ctx_.e().last_packet_status());
  }
}

// ---- The local group's rows ----

void NodeConnectivity::set_group_rows(int offset, std::vector<bool>* marked) {
  // Writes this node's present membership into the column of the offset. The callers bracket it
  // with start_update and end_update, and marked, if given, must have kNodeCount entries.
  server_state& s = ctx_.st(offset);
  // A group of one is entered as disabled, the same answer that send_node_connectivity gives for
  // it.
  const GSgid_t g = s.my_group.last_id > 0 ? s.my_gid : disabled_id_for(offset);
  for (int i = 0; i <= s.my_group.last_id; ++i) {
    const int n = ctx_.get_node_number(s.my_group.id[i], offset);
    if (n < 0 || n >= kNodeCount) {
      ctx_.log.error(offset, "set_node_connections", 69, "2523-068 Node number %d is not valid.\n", n);
      continue;
    }
    ctx_.log.info(offset, 644, "The Current Adapter on Node %ld is in group %s.\n", static_cast<long>(n),
                  gsid_text(s.my_gid).c_str());
    if (offset < ctx_.nct->number_of_adapters()) ctx_.nct->modify_node(n, g, offset);
    if (marked != nullptr) (*marked)[static_cast<std::size_t>(n)] = true;
  }
}

// The table is brought up to date before any message goes out, because send_group_connectivity
// builds its records from the table.
void NodeConnectivity::set_node_connections(int offset) {
  if (ctx_.nct == nullptr) return;
  server_state& s = ctx_.st(offset);
  if (s.my_gstatus == Hb_Group_Unstable) {
    stop_deadline(s.Tnodeconnectivity);
    stop_deadline(s.Tgroupconnectivity);
    return;
  }
  ctx_.nct->start_update();
  set_group_rows(offset, nullptr);
  ctx_.nct->end_update();
  schedule_reachability();
  send_node_connectivity_on_stable_offsets();
  s.node_connectivity_sn = 0;
  // A leader with members starts a fresh series at number 1 and a 4 s pause, and sends the first
  // message at once. Any other node stops the timer, which may still run from a time when it led.
  if (s.i_am_the_leader && s.my_group.last_id > 0) {
    s.group_connectivity_sn = 1;
    s.TcurrentGroupconnectivity_interval = timeval{4, 0};
    ctx_.log.info(offset, 579, "Sending Group Connectivity Message to the entire membership.\n");
    const int saved = ctx_.cur();
    ctx_.e().set_current_offset(offset);
    send_group_connectivity(offset);
    ctx_.e().set_current_offset(saved);
  } else {
    stop_deadline(s.Tgroupconnectivity);
  }
}

// Here the local members keep their cells and every other configured node loses its cell: with
// members 1 and 4 out of nodes 1 to 5, nodes 2, 3 and 5 become unknown.
void NodeConnectivity::set_node_connections_unstable(int offset) {
  if (ctx_.nct == nullptr || offset >= ctx_.nct->number_of_adapters()) return;
  ctx_.log.info(offset, 701, "Adapter group unstable for too long: cleaning its NCT entries\n");
  ctx_.nct->start_update();
  std::vector<bool> marked(kNodeCount, false);
  set_group_rows(offset, &marked);
  for (int n = 0; n < kNodeCount; ++n)
    if (!marked[static_cast<std::size_t>(n)] && ctx_.nct->is_configured(n)) ctx_.nct->modify_node(n, kUnknownGroupId, offset);
  ctx_.nct->end_update();
  // Unlike schedule_reachability this restarts a running deadline, so the computation waits its
  // full time from this change.
  if (!ctx_.grace->is_in_grace_period() && !ctx_.grace->is_in_node_grace_period())
    ctx_.e().node_reachability_deadline() = ctx_.now();
}

// Refreshes the rows without sending anything at once and without scheduling a reachability
// computation.
void NodeConnectivity::set_current_node_connections(int offset) {
  if (ctx_.nct == nullptr) return;
  server_state& s = ctx_.st(offset);
  if (s.my_gstatus == Hb_Group_Unstable) {
    stop_deadline(s.Tnodeconnectivity);
    stop_deadline(s.Tgroupconnectivity);
    return;
  }
  ctx_.nct->start_update();
  set_group_rows(offset, nullptr);
  ctx_.nct->end_update();
  if (s.i_am_the_leader) {
    // A running series keeps its serial number, since receivers would drop messages that started
    // again at 1. Only a stopped one is restarted.
    if (!deadline_running(s.Tgroupconnectivity)) {
      s.Tgroupconnectivity = ctx_.now();
      s.group_connectivity_sn = 1;
    }
    s.TcurrentGroupconnectivity_interval = timeval{4, 0};
  } else {
    stop_deadline(s.Tgroupconnectivity);
  }
}

// Brings a leader's pause back to 4 s without touching the table, which is why no table is needed
// here.
void NodeConnectivity::increase_GCM_send_freq(int offset) {
  server_state& s = ctx_.st(offset);
  if (s.my_gstatus == Hb_Group_Unstable) {
    stop_deadline(s.Tnodeconnectivity);
    stop_deadline(s.Tgroupconnectivity);
  } else if (s.i_am_the_leader) {
    s.TcurrentGroupconnectivity_interval = timeval{4, 0};
    if (!deadline_running(s.Tgroupconnectivity)) {
      s.Tgroupconnectivity = ctx_.now();
      s.group_connectivity_sn = 1;
    }
  } else {
    stop_deadline(s.Tgroupconnectivity);
  }
}

// If a batch is already open, this change joins it and end_batch closes it along with the earlier
// changes.
void NodeConnectivity::set_disabled_local_adapter_in_nct(int offset) {
  if (ctx_.nct == nullptr || offset < 0 || offset >= ctx_.nct->number_of_adapters()) return;
  open_batch();
  ctx_.nct->modify_node(ctx_.my_node(), disabled_id_for(offset), offset);
  end_batch();
}

// Without a table the answer is true, as for a cell that is still unknown.
bool NodeConnectivity::no_local_adapter_in_NCT(int offset) {
  GSgid_t g;
  if (ctx_.nct == nullptr) return true;
  ctx_.nct->node_adapter_number_to_amg(ctx_.my_node(), offset, g);
  return g.w[0] == UNKNOWN_IP_ADDR;
}

// Takes the dead member and those asked about it out of the table for now, keeping their cells in
// silent_ so that member_answered can put them back.
void NodeConnectivity::group_in_doubt(int offset, const GSid_t& dead, const std::vector<GSid_t>& asked) {
  if (ctx_.nct == nullptr || offset < 0 || offset >= ctx_.nct->number_of_adapters() || offset >= kMaxOffsets) return;
  const int me = ctx_.my_node();
  std::vector<silent_member>& silent = silent_[offset];
  std::vector<GSid_t> ids{dead};
  ids.insert(ids.end(), asked.begin(), asked.end());
  ctx_.nct->start_update();
  for (const GSid_t& id : ids) {
    const int n = ctx_.get_node_number(id, offset);
    if (n < 0 || n >= kNodeCount || n == me) continue;
    // A node already waiting is skipped. Its cell is unknown by now, and saving it again would
    // lose the group to be restored.
    if (std::any_of(silent.begin(), silent.end(), [&](const silent_member& m) { return m.node == n; })) continue;
    GSgid_t cell = kUnknownGroupId;
    // The cell must be read before modify_node overwrites it.
    ctx_.nct->node_adapter_number_to_amg(n, offset, cell);
    silent.push_back({id.w[0], n, cell});
    ctx_.nct->modify_node(n, kUnknownGroupId, offset);
  }
  ctx_.nct->end_update();
  ctx_.log.trace(offset, "group_in_doubt", "Death of %s: %zu node(s) not counted until they answer.\n",
                 gsid_text(dead).c_str(), silent.size());
  // The computation waits a whole interval from here, so that the answers of those
  // still in the group come before it.
  if (!ctx_.grace->is_in_grace_period() && !ctx_.grace->is_in_node_grace_period())
    ctx_.e().node_reachability_deadline() = ctx_.now();
}

// Members are matched by address, the first word of their id. An address that is not waiting
// changes nothing, so this may be called for any sender.
void NodeConnectivity::member_answered(int offset, std::uint32_t address) {
  if (ctx_.nct == nullptr || offset < 0 || offset >= kMaxOffsets) return;
  std::vector<silent_member>& silent = silent_[offset];
  auto it = std::find_if(silent.begin(), silent.end(), [&](const silent_member& m) { return m.address == address; });
  if (it == silent.end()) return;
  ctx_.nct->start_update();
  // Puts back the cell as it was when the doubt began.
  ctx_.nct->modify_node(it->node, it->cell, offset);
  ctx_.nct->end_update();
  ctx_.log.trace(offset, "member_answered", "%s answered: counted in its group again.\n", address_text(address).c_str());
  // The entry is erased last, because the lines above still read from it.
  silent.erase(it);
  schedule_reachability();
}

// Forgets the saved cells without restoring them: a node that has not answered stays unknown until
// another update sets its cell.
void NodeConnectivity::doubt_ended(int offset) {
  if (offset >= 0 && offset < kMaxOffsets) silent_[offset].clear();
}
