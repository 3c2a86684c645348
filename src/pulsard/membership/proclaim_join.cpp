// Proclaim and join: leaders advertise their groups, a leader that hears a group of
// higher priority asks to join it, and the leader of that group collects the joiners
// of one batch interval into a new proposed group.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/join_body.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/group_ring.h"
#include "pulsard/protocol/member_order.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/node_bitmap.h"
#include "hb_common/util/fatal.h"

namespace {

constexpr int kProclaimTableBuckets = 255;
// Fills the instance word of ids built from the configuration, where only the address is known.
constexpr std::uint32_t kPlaceholderInstanceSeconds = 0xDEADBEEF;

// Creates the table on the first call and empties the same one afterwards, so pointers to it stay
// valid.
H_table_str* fresh_table(H_table_str* t, const char* name) {
  if (t == nullptr) return Hash_init(name, prime(kProclaimTableBuckets));
  Hash_clean(t);
  return t;
}

std::string bitmap_text(const node_bitmap& b) {
  std::string out;
  if (b.last_set < 0) return out;
  char hex[4];
  // Walks whole bytes up to the one that holds the last set bit: last_set 9 gives bytes 0 and 1,
  // so four hex digits.
  for (int i = 0; i <= b.last_set / 8; ++i) {
    std::snprintf(hex, sizeof hex, "%2.2X", b.bitmap[i]);
    out += hex;
  }
  return out;
}

// The base network name: up to the last underscore.
std::string net_basename(const std::string& name) {
  // For example, net_ether_01 gives net_ether; a name without an underscore is returned whole.
  std::size_t p = name.rfind('_');
  return p == std::string::npos ? name : name.substr(0, p);
}

}  // namespace

void ProtocolEngine::set_broadcast_capable(int adap) {
  server_state& s = am_group[adap];
  const bool geo = nettype[adap].rfind("Geo_", 0) == 0;
  s.broadcast_capable =
      s.broadcast_supported && !geo && broadcast_enabled[adap] && net_broadcast_enabled[adap] ? Hb_True : Hb_False;
  info(593, "Type: %s Address: %s, %s.\n", s.myself.type, address_text(s.myself.address).c_str(),
       s.broadcast_capable ? "BROADCAST" : "NO BROADCAST");
}

// Rebuilds the proclaim list and the tables of one adapter. The orig tables keep the full set of
// targets; the working ones start equal, then lose members that join and regain those that die.
// Table entries point into proclaim_list and service_list, so refilling either array without this
// rebuild would leave the tables with wrong ids.
void ProtocolEngine::initialize_proclaim(int offset) {
  server_state& s = am_group[offset];
  clear_GSid_array(s.proclaim_list);
  s.pingListByAddr = fresh_table(s.pingListByAddr, netname[offset].c_str());
  s.origLocalProcTbl = fresh_table(s.origLocalProcTbl, "origLocalProcTbl");
  s.origNonLocalProcTbl = fresh_table(s.origNonLocalProcTbl, "origNonLocalProcTbl");
  s.localProcTbl = fresh_table(s.localProcTbl, "localProcTbl");
  s.nonLocalProcTbl = fresh_table(s.nonLocalProcTbl, "nonLocalProcTbl");
  // Built with this adapter's maskbits and used for its own id and for the entries alike, so that
  // the subnets compared below are worked out in the same way.
  const std::uint32_t placeholder = build_adapter_instance_number(kPlaceholderInstanceSeconds, s.maskbits);
  const std::uint32_t own_subnet = SUBNET_OF_ID(GSid_t{{s.myself.address, placeholder}});
  // Goes from the highest index down, so if the array fills up, the nodes at the low end of
  // all_nodes are the ones left out.
  for (int i = s.all_nodes.last_node; i >= 0; --i) {
    const ccst_node& node = s.all_nodes.node[i];
    if (!add_id_to_GSid_array(s.proclaim_list, GSid_t{{node.defined, placeholder}})) break;
    GSid_t* entry = &s.proclaim_list.id[s.proclaim_list.last_id];
    const bool local = SUBNET_OF_ID(*entry) == own_subnet;
    if (local) Hash_insert(entry->w[0], s.pingListByAddr, entry);
    // This adapter can enter pingListByAddr but not the process tables: it is passed over here,
    // and the comparison below gives 0 for it.
    if (local && entry->w[0] != s.myself.defined) {
      Hash_insert(entry->w[0], s.origLocalProcTbl, entry);
      Hash_insert(entry->w[0], s.localProcTbl, entry);
      continue;
    }
    // Off the subnet, only adapters that rank below this one by address are listed; a higher one
    // enters neither table.
    if (member_compare_addresses(entry->w[0], s.myself.defined) < 0) {
      Hash_insert(entry->w[0], s.origNonLocalProcTbl, entry);
      Hash_insert(entry->w[0], s.nonLocalProcTbl, entry);
    }
  }
  // In this realm an adapter with no service list borrows the first one found on another adapter
  // in use whose network has the same base name, as net_a_0 and net_a_1 do.
  if (settings_.realm == TELVO && GSid_array_is_empty(s.service_list)) {
    for (int o = 0; o < kMaxOffsets; ++o) {
      if (o == offset || !am_group[o].in_use || GSid_array_is_empty(am_group[o].service_list)) continue;
      if (net_basename(netname[o]) != net_basename(netname[offset])) continue;
      copy_GSid_array(am_group[o].service_list, s.service_list);
      break;
    }
  }
  const int n = GSid_array_count(s.service_list);
  // Service entries are listed whatever their rank, unlike the configured nodes above. On a non-IP
  // network they only get the placeholder and enter no table.
  for (int i = 0; i < n; ++i) {
    GSid_t* entry = &s.service_list.id[i];
    entry->w[1] = placeholder;
    if (s.nonIpFlag) continue;
    if (SUBNET_OF_ID(*entry) == own_subnet) {
      Hash_insert(entry->w[0], s.pingListByAddr, entry);
      Hash_insert(entry->w[0], s.origLocalProcTbl, entry);
      Hash_insert(entry->w[0], s.localProcTbl, entry);
    } else {
      Hash_insert(entry->w[0], s.origNonLocalProcTbl, entry);
      Hash_insert(entry->w[0], s.nonLocalProcTbl, entry);
    }
  }
}

// An address is filed as local or non-local, so the second table is tried only when the first had
// nothing to delete. The orig tables keep the address, which lets figure_out_who_changed put it
// back.
void ProtocolEngine::remove_from_working_tables(std::uint32_t address) {
  server_state& s = cur();
  if (Hash_delete(address, s.localProcTbl) == nullptr) Hash_delete(address, s.nonLocalProcTbl);
}

// The rebuild lists the current members again, so they are taken out afterwards. CurAdap is
// switched for that because remove_from_working_tables works on the current adapter, and is put
// back at the end.
void ProtocolEngine::update_proclaim(int offset) {
  initialize_proclaim(offset);
  const int saved = CurAdap;
  CurAdap = offset;
  const server_state& s = cur();
  for (int i = 0; i <= s.my_group.last_id; ++i) remove_from_working_tables(s.my_group.id[i].w[0]);
  CurAdap = saved;
}

// Compares two memberships by address and fills dead_list and joined_list. Old members go into a
// table; each current member found there is taken out, and what remains has died. Old {A, B, C}
// and current {B, C, D} give D joined and A dead. An adapter back at the same address under a new
// instance counts as neither.
void ProtocolEngine::figure_out_who_changed(const GSid_array& old_group, const GSid_array& cur_group) {
  server_state& s = cur();
  clear_GSid_array(dead_list);
  clear_GSid_array(joined_list);
  node_bitmap dead_nodes, joining_nodes;
  clear_bitmap(dead_nodes);
  clear_bitmap(joining_nodes);
  someone_died = someone_joined = 0;
  H_table_str* old = Hash_init("old group", GSid_array_count(old_group) + 1);
  for (int i = 0; i <= old_group.last_id; ++i)
    Hash_insert(old_group.id[i].w[0], old, const_cast<GSid_t*>(&old_group.id[i]));
  for (int i = 0; i <= cur_group.last_id; ++i) {
    const GSid_t& m = cur_group.id[i];
    if (Hash_delete(m.w[0], old) != nullptr) continue;
    add_id_to_GSid_array(joined_list, m);
    std::int16_t node = lookup_node_number(m.w[0]);
    // A member without a known node number still appears in joined_list, but not in the bitmap or
    // the logged count.
    if (node >= 0) add_node_to_bitmap(node, joining_nodes);
    remove_from_working_tables(m.w[0]);
  }
  H_cursor_str c;
  for (void* v = Hash_first(old, &c); v != nullptr; v = Hash_next(old, &c)) {
    const GSid_t& m = *static_cast<const GSid_t*>(v);
    add_id_to_GSid_array(dead_list, m);
    std::int16_t node = lookup_node_number(m.w[0]);
    if (node >= 0) add_node_to_bitmap(node, dead_nodes);
    // Undoes remove_from_working_tables for the dead address by returning it to the table it was
    // listed in. An address in neither orig table stays out.
    if (void* e = Hash_search(m.w[0], s.origLocalProcTbl))
      Hash_insert(m.w[0], s.localProcTbl, e);
    else if (void* e2 = Hash_search(m.w[0], s.origNonLocalProcTbl))
      Hash_insert(m.w[0], s.nonLocalProcTbl, e2);
  }
  Hash_free(old);
  if (!GSid_array_is_empty(dead_list)) {
    info(0, "Dead Adapters    = %d: %s\n", dead_nodes.num_set, bitmap_text(dead_nodes).c_str());
    someone_died = 1;
  }
  if (!GSid_array_is_empty(joined_list)) {
    info(0, "Joining Adapters = %d: %s\n", joining_nodes.num_set, bitmap_text(joining_nodes).c_str());
    someone_joined = 1;
  }
}

// Finds the configuration record by boot address and asks whether the address recorded there is in
// the group. A member is thus recognised even when it now uses another address: boot A, recorded
// at B and proclaiming from C, yields B. addr_in_grp is written only on success.
bool ProtocolEngine::is_node_t_in_group(const GSid_array& grp, const ccst_node* node_ptr, int adap,
                                        std::uint32_t& addr_in_grp) {
  if (node_ptr == nullptr || adap < 0 || adap >= kMaxOffsets) return false;
  const server_state& s = am_group[adap];
  if (s.adapterByAddr == nullptr) return false;
  const auto* rec = static_cast<const ccst_node*>(Hash_search(node_ptr->defined, s.adapterByAddr));
  if (rec == nullptr) return false;
  if (!adapter_is_in_GSid_array(grp, GSid_t{{rec->address, 0}})) return false;
  addr_in_grp = rec->address;
  return true;
}

// Returns true when the sender is a member that restarted or formed a later group. If the group
// holds instance 100, a proclaim under 120 means a restart and one under 90 is old; under 100 it
// counts only if the other group's instance is later than that of this group.
bool ProtocolEngine::handle_proclaim_from_bounced_adapter(const GSid_t& other_id, std::uint32_t addr_in_grp,
                                                          const GSgid_t& other_gid) {
  server_state& s = cur();
  if (other_gid == s.my_gid) return false;
  GSid_t member{{addr_in_grp, 0}};
  if (addr_in_grp == s.my_id.w[0]) return false;
  // The comparisons below rely on this call replacing the zero instance word with the one held in
  // the group.
  if (!locate_adapter_in_GSid_array(s.my_group, member)) return false;
  // A restarted adapter proclaims under a newer id than the one in the group, and one
  // that dissolved its view under the same id, for a group it formed after this one.
  // Any other proclaim is an old packet played back (a proclaim of a group it has
  // left), which must not cost the live member its place.
  const int by_id = id_instance_number_compare(other_id.w[1], member.w[1]);
  const bool formed_since = by_id == 0 && id_instance_number_compare(other_gid.w[1], s.my_gid.w[1]) > 0;
  if (by_id < 0 || (by_id == 0 && !formed_since)) {
    drop("handle_proclaim", "GROUP_PROCLAIM of %s for group %s ignored: %s in the group is not older.\n",
         gsid_text(other_id).c_str(), gsid_text(other_gid).c_str(), gsid_text(member).c_str());
    return false;
  }
  info(0, "Sender probably restarted. Sender's id %s. id in our group %s.\n", gsid_text(other_id).c_str(),
       gsid_text(member).c_str());
  // Only the member whose upstream neighbour restarted reports the death, so the leader is not
  // told by the whole ring.
  if (other_id.w[0] != s.my_id.w[0] && member == s.my_neighbor[EUpStream]) notify_leader_of_node_death_3p(member, false);
  return true;
}

// Screens out senders that are still members and senders outside the configuration, then records a
// changed address, on leaders and other members alike. What remains is answered with a JOIN if
// this adapter leads a group of lower priority.
void ProtocolEngine::handle_proclaim(const GSid_t& other_id, const GSgid_t& other_gid, const ccst_node* proclaimer,
                                     version msgvers) {
  server_state& s = cur();
  // Once a JOIN is out, later proclaims stop here. When held proclaims are handled in turn, the
  // first one that leads to a JOIN therefore settles the matter.
  if (other_id == s.my_id || s.waiting) return;
  auto reject = [&] {
    info(0, "GROUP_PROCLAIM message from address %s (defined: %s) rejected: adapter still is in my group.\n",
         address_text(proclaimer != nullptr ? proclaimer->address : other_id.w[0]).c_str(),
         address_text(proclaimer != nullptr ? proclaimer->defined : other_id.w[0]).c_str());
  };
  const GSid_t other_addr{{other_id.w[0], 0}};
  if (proclaimer == nullptr) {
    if (adapter_is_in_GSid_array(s.my_group, other_addr)) return;
  } else {
    std::uint32_t addr_in_grp = 0;
    if (is_node_t_in_group(s.my_group, proclaimer, CurAdap, addr_in_grp)) {
      if (other_gid == s.my_gid) return;
      reject();
      handle_proclaim_from_bounced_adapter(other_id, addr_in_grp, other_gid);
      return;
    }
    if (adapter_is_in_GSid_array(s.my_group, other_addr)) {
      reject();
      return;
    }
    // While a batch is open, its joiners are in my_new_group and not yet in my_group, so both have
    // to be searched.
    if (deadline_running(s.Tjoin_batch)) {
      if (is_node_t_in_group(s.my_new_group, proclaimer, CurAdap, addr_in_grp)) {
        if (other_gid != s.my_gid) reject();
        return;
      }
      if (adapter_is_in_GSid_array(s.my_new_group, other_addr)) {
        reject();
        return;
      }
    }
  }
  const std::uint32_t known = proclaimer != nullptr ? proclaimer->defined : other_id.w[0];
  // adapterByAddr is keyed by boot address, and also by the current address where that differs.
  auto* local = static_cast<ccst_node*>(Hash_search(known, s.adapterByAddr));
  if (local == nullptr) {
    report("handle_proclaim", 3, "2523-002 GROUP_PROCLAIM message from outside the configuration, ID=%s, ignored.\n",
           gsid_text(other_id).c_str());
    return;
  }
  if (proclaimer != nullptr && proclaimer->address != local->address) {
    bool changed = false;
    if (proclaimer->address != proclaimer->defined && move_address_back_to_boot(proclaimer->address, changed)) {
      info(0, "GROUP_PROCLAIM message from address %s (defined: %s) rejected: conflicts with local adapter's address.\n",
           address_text(proclaimer->address).c_str(), address_text(proclaimer->defined).c_str());
      return;
    }
    std::uint32_t idx = kNoAdapterIndex;
    if (adapters_ != nullptr) {
      // Looked up under the old address, before local->address changes below.
      idx = adapters_->index_by_address(local->address);
      // Another network's record may have taken this address through a peer's join or
      // commit: dropped, so a peer's packets cannot stop the daemon here.
      if (idx == kNoAdapterIndex) {
        drop("handle_proclaim", "Proclaimer %s moved from %s, which is not in the adapter table: ignored.\n",
             gsid_text(other_id).c_str(), address_text(local->address).c_str());
        return;
      }
    }
    // The new address must not be another adapter's.
    auto* holder = static_cast<ccst_node*>(Hash_search(proclaimer->address, s.adapterByAddr));
    if (holder != nullptr && holder != local) {
      drop("handle_proclaim", "Proclaimer %s claims address %s of node %d: ignored.\n", gsid_text(other_id).c_str(),
           address_text(proclaimer->address).c_str(), holder->number);
      return;
    }
    trace("handle_proclaim", "Proclaimer has a new address: 0x%x (curr 0x%x)\n", proclaimer->address, local->address);
    // The key for the boot address must stay, or the record could no longer be found by it. With
    // boot A moving from B to C, B is removed and C added; moving from A itself removes nothing.
    if (local->address != local->defined) Hash_delete(local->address, s.adapterByAddr);
    print_addr_change(local->address, proclaimer->address, local->defined);
    local->address = proclaimer->address;
    if (local->address != local->defined) Hash_insert(local->address, s.adapterByAddr, local);
    if (adapters_ != nullptr) {
      adapters_->modify_address(idx, local->address);
      hooks_->update_monitoring();
    }
    for (config_array* c : {&s.my_config, &s.my_new_config})
      if (config_entry* e = config_array_search(*c, local->defined)) e->address = local->address;
  }
  // Members other than the leader only needed the address update above. A leader with an open
  // batch finishes that batch and does not join elsewhere.
  if (!s.i_am_the_leader || deadline_running(s.Tjoin_batch)) return;
  info(0, "Received a Group Proclaim from %s in group %s.\n", gsid_text(other_id).c_str(), gsid_text(other_gid).c_str());
  if (s.nonIpFlag && nettype[CurAdap] == "rs232") {
    trace("handle_proclaim", "Rs232 received a proclaim\n");
    for (auto [orig, work] : {std::pair{s.origLocalProcTbl, s.localProcTbl}, std::pair{s.origNonLocalProcTbl, s.nonLocalProcTbl}}) {
      // The entry is fetched before the tables are emptied, then put back as the only one in each
      // of the pair.
      if (void* e = Hash_search(other_id.w[0], orig)) {
        Hash_clean(orig);
        Hash_clean(work);
        Hash_insert(other_id.w[0], orig, e);
        Hash_insert(other_id.w[0], work, e);
      }
    }
  }
  if (!member_higher_priority(other_gid, s.my_gid)) return;

  // The lower of the two versions, so that the body is encoded in a layout both sides know.
  const version reply = vmin(msgvers, s.CurrentVersion);
  std::vector<std::uint8_t> buf(PACKET_MAX_BODY);
  ByteWriter w(buf.data(), buf.size(), kHostOrder);
  encode_join_body(w, s.my_group, proclaimer != nullptr ? &s.my_config : nullptr, reply);
  info(0, "Sending JOIN request to %s%s in group %s.\n", gsid_text(other_id).c_str(),
       hooks_->hardware_address(other_id.w[0]).c_str(), gsid_text(other_gid).c_str());
  GSsend(s.my_id, s.my_gid, other_id, other_gid, JOIN_REQUEST, buf.data(), static_cast<int>(w.position()),
         s.my_gstatus, reply);
  s.Tjoin = now();
  // handle_ptc_3p restores this value if it refuses the proposal that follows as asymmetric.
  if (s.my_gstatus == Hb_Group_Unstable) s.Tunstable_saved = s.Tunstable;
  stop_deadline(s.Tunstable);
  stop_deadline(s.Tproclaim);
  s.waiting = 1;
  s.waiting_GSid = other_id;
  s.waiting_GSgid = other_gid;
}

// Refuses a join with an empty message, on which handle_bad_message_3p at the other end stops
// waiting.
void ProtocolEngine::send_bad_message(const GSid_t& other_id, const GSgid_t& other_gid, version vers) {
  server_state& s = cur();
  GSsend(s.my_id, s.my_gid, other_id, other_gid, BAD_MESSAGE, nullptr, 0, s.my_gstatus, vers);
}

// Sorts both address lists and walks them together, advancing the lower side. {3, 5, 9} against
// {4, 5} compares 3 with 4, 5 with 4, then 5 with 5, and returns true. The sorts must use the same
// comparison as the walk, or equal addresses could pass each other unseen.
bool ProtocolEngine::exists_duplicated_address(const GSid_array& data) {
  const server_state& s = cur();
  const GSid_array& own = deadline_running(s.Tjoin_batch) ? s.my_new_group : s.my_group;
  std::vector<std::uint32_t> a, b;
  for (int i = 0; i <= own.last_id; ++i) a.push_back(own.id[i].w[0]);
  for (int i = 0; i <= data.last_id; ++i) b.push_back(data.id[i].w[0]);
  auto less = [](std::uint32_t x, std::uint32_t y) { return member_compare_addresses(x, y) < 0; };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  std::size_t i = 0, j = 0;
  for (int rounds = 0; rounds < 2050 && i < a.size() && j < b.size(); ++rounds) {
    int c = member_compare_addresses(a[i], b[j]);
    if (c == 0) {
      info(0, "A joining adapter has the same address %s as an adapter in my_group. Join rejected.\n",
           address_text(a[i]).c_str());
      return true;
    }
    if (c < 0)
      ++i;
    else
      ++j;
  }
  return false;
}

// Takes one joining group into the proposed group. The refusals and the size check come first and
// leave the adapter's state unchanged; then the address records are reconciled, my_new_config is
// extended and the member lists are merged. A group that may not join gets BAD_MESSAGE so that it
// stops waiting, while a malformed body is dropped without a reply.
void ProtocolEngine::handle_join_3p(const GSid_t& other_id, const GSgid_t& other_gid, const std::uint8_t* data,
                                    int message_len, version msgvers, ByteOrder order, bool resort) {
  server_state& s = cur();
  if (!s.i_am_the_leader || s.committing_client) {
    report("handle_join_3p", 93, "2523-092 JOIN request rejected, I am not the group leader.\n");
    send_bad_message(other_id, other_gid, msgvers);
    return;
  }
  if (s.waiting || s.committing_leader || deadline_running(s.Tcommitack)) {
    report("handle_join_3p", 94, "2523-093 JOIN request rejected, I am currently busy.\n");
    send_bad_message(other_id, other_gid, msgvers);
    return;
  }
  auto body = std::make_unique<join_body>();
  JoinBodyError err = decode_join_body(data, message_len > 0 ? static_cast<std::size_t>(message_len) : 0, order,
                                       msgvers, *body);
  if (err != JoinBodyError::kNone) {
    drop("handle_join_3p", "JOIN_REQUEST from %s dropped: malformed member list or configuration.\n",
         gsid_text(other_id).c_str());
    return;
  }
  GSid_array& other_group = body->group;
  if (resort) {
    const int n = GSid_array_count(other_group);
    std::stable_sort(other_group.id, other_group.id + n, [](const GSid_t& a, const GSid_t& b) {
      return (LE_mode ? compare_priority_LE(a, b) : compare_priority(a, b)) < 0;
    });
  }
  if (exists_duplicated_address(other_group)) {
    send_bad_message(other_id, other_gid, msgvers);
    return;
  }
  const config_array& cfg = body->config;
  // Read once, before Tjoin_batch is started below. The first join must still take my_group as its
  // base although the batch is running by then; later joins build on my_new_group.
  const bool batch_open = deadline_running(s.Tjoin_batch);

  // Priority: only a group of lower priority may join this one.
  if (body->has_config) {
    for (int i = 0; i <= cfg.last_node; ++i) {
      if (cfg.node[i].address != other_gid.w[0]) continue;
      // Ranks the joining leader by its boot address, as its present address may be a moved one.
      // Its entry is found by the address in its group id.
      if (member_compare_addresses(cfg.node[i].defined, s.myself.defined) > 0) {
        send_bad_message(other_id, other_gid, msgvers);
        return;
      }
      break;
    }
  } else if (member_higher_priority(other_gid, s.my_gid)) {
    send_bad_message(other_id, other_gid, msgvers);
    return;
  }

  // The joiners' configuration must name configured adapters and fit beside ours.
  const GSid_array& base_before = batch_open ? s.my_new_group : s.my_group;
  // A dry run of the insert loop further down, skipping the same entries. With 5 entries in
  // my_new_config and 3 eligible joiners, one of them already listed, needed is 7. Refusing here
  // leaves nothing half changed.
  int needed = config_array_count(s.my_new_config);
  for (int i = 0; i <= cfg.last_node; ++i) {
    const config_entry& e = cfg.node[i];
    if (Hash_search(e.defined, s.adapterByAddr) == nullptr) {
      drop("handle_join_3p", "JOIN_REQUEST from %s rejected: adapter %s is not in the configuration.\n",
           gsid_text(other_id).c_str(), address_text(e.defined).c_str());
      send_bad_message(other_id, other_gid, msgvers);
      return;
    }
    if (e.defined == s.myself.defined) continue;
    if (adapter_is_in_GSid_array(base_before, GSid_t{{e.address, 0}}) ||
        adapter_is_in_GSid_array(base_before, GSid_t{{e.defined, 0}}))
      continue;
    if (config_array_search(s.my_new_config, e.defined) == nullptr) ++needed;
  }
  if (needed > kMaxConfigEntries) {
    drop("handle_join_3p", "JOIN_REQUEST from %s rejected: the group configuration would exceed %d adapters.\n",
         gsid_text(other_id).c_str(), kMaxConfigEntries);
    send_bad_message(other_id, other_gid, msgvers);
    return;
  }

  // Reconcile the joiners' view of addresses and interface names with ours.
  bool config_changed = false;
  auto to_be_removed = std::make_unique<GSid_array>();
  clear_GSid_array(*to_be_removed);
  for (int i = 0; i <= cfg.last_node; ++i) {
    const config_entry& e = cfg.node[i];
    // Used without a null test, relying on the counting pass above, which refused a join that
    // names an adapter missing from this table.
    auto* tgt = static_cast<ccst_node*>(Hash_search(e.defined, s.adapterByAddr));
    // A peer cannot change what this node records about its own adapters.
    if (tgt->number == my_node_number) {
      trace("handle_join_3p", "Remote configration on my adapter rejected\n");
      continue;
    }
    ccst_node tmp{};
    tmp.defined = e.defined;
    tmp.address = e.address;
    std::uint32_t addr_in_grp = 0;
    if (is_node_t_in_group(batch_open ? s.my_new_group : s.my_group, &tmp, CurAdap, addr_in_grp)) {
      // The address in the group and the one in the join are both handed to merge_groups, since
      // the adapter may be listed under either.
      add_id_to_GSid_array(*to_be_removed, GSid_t{{addr_in_grp, 0}});
      add_id_to_GSid_array(*to_be_removed, GSid_t{{e.address, 0}});
      info(0, "Joiner adapter %s is already in my group with address %s. Joiner discarded.\n",
           address_text(e.address).c_str(), address_text(addr_in_grp).c_str());
      continue;
    }
    auto* other = static_cast<ccst_node*>(Hash_search(e.address, s.adapterByAddr));
    // Two adapters cannot hold one address. A holder that had moved goes back to its boot address
    // before the joiner takes over: if A, with boot address 1, holds 7 and the join gives 7 to B,
    // A returns to 1 first.
    if (other != nullptr && other != tgt) {
      trace("handle_join_3p", "Nodes %d and %d clash for adapter 0x%x\n", tgt->number, other->number, e.address);
      // Has to run before other->address is reset below, because the entries are matched on the
      // old value.
      for (int k = 0; k <= s.my_new_config.last_node; ++k) {
        config_entry& m = s.my_new_config.node[k];
        if (m.address == other->address && m.defined == other->defined) m.address = m.defined;
      }
      const std::uint32_t old_address = other->address;
      if (other->address != other->defined) Hash_delete(other->address, s.adapterByAddr);
      print_addr_change(old_address, other->defined, other->defined);
      if (adapters_ != nullptr) {
        std::uint32_t idx = adapters_->index_by_address(old_address);
        if (idx != kNoAdapterIndex) adapters_->modify_address(idx, other->defined);
      }
      other->address = other->defined;
      config_changed = true;
    }
    if (adapters_ == nullptr) {
      if (e.address != tgt->address) {
        rekey_node_address(s, *tgt, e.address);
        config_changed = true;
      }
      if (std::strncmp(e.type, tgt->type, 15) != 0) {
        copy_node_text(tgt->type, e.type, 16);
        config_changed = true;
      }
      continue;
    }
    // Both slots are found before anything is changed: cur_idx by the address still on record,
    // chg_idx by the adapter number the joiner uses. When they differ, the entries are swapped so
    // that the local numbering follows the joiner's.
    const std::uint32_t cur_idx = adapters_->index_by_address(tgt->address);
    const std::uint32_t chg_idx = adapters_->index_by_adap_no(e.adapter);
    // Either may be gone from the client table through a peer's join or commit on
    // another network: the clash is left, never a stop.
    if (cur_idx == kNoAdapterIndex || chg_idx == kNoAdapterIndex) {
      trace("handle_join_3p", "Adapter %s of the join is not in the adapter table: entry skipped.\n",
            address_text(e.defined).c_str());
      continue;
    }
    const bool same_address = e.address == tgt->address;
    if (!same_address) {
      adapters_->modify_address(cur_idx, e.address);
      rekey_node_address(s, *tgt, e.address);
      config_changed = true;
    }
    if (chg_idx != cur_idx) {
      adapters_->swap_entries(chg_idx, cur_idx);
      config_changed = true;
    }
    if (std::strncmp(e.type, tgt->type, 15) != 0) {
      copy_node_text(tgt->type, e.type, 16);
      adapters_->set_type(cur_idx, tgt->type);
      config_changed = true;
    }
  }
  if (config_changed) hooks_->update_monitoring();
  info(0, "Received a JOIN request from %s.\n", gsid_text(other_id).c_str());

  if (lookup_node_number(other_id.w[0]) != -1 && s.nonIpFlag && nettype[CurAdap] == "rs232") {
    trace("handle_join_3p", "Rs232 received a JOIN\n");
    for (auto [orig, work] : {std::pair{s.origLocalProcTbl, s.localProcTbl}, std::pair{s.origNonLocalProcTbl, s.nonLocalProcTbl}}) {
      void* e = Hash_search(other_id.w[0], orig);
      // Emptied whether or not the peer was found, unlike in handle_proclaim, so only a pair that
      // lists the peer keeps an entry.
      Hash_clean(orig);
      Hash_clean(work);
      if (e != nullptr) {
        Hash_insert(other_id.w[0], orig, e);
        Hash_insert(other_id.w[0], work, e);
      }
    }
  }

  if (!batch_open) {
    info(0, "This is the first JOIN request!\n");
    make_new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
    s.NewVersion = s.CurrentVersion;
    // While this runs, handle_proclaim sends no JOIN and handle_ptc_3p refuses proposals from
    // other leaders.
    s.Tjoin_batch = now();
  } else {
    info(0, "This is a batched JOIN request!\n");
  }
  auto base = std::make_unique<GSid_array>();
  // A copy, because my_new_group is emptied and refilled while the base is still being read.
  copy_GSid_array(batch_open ? s.my_new_group : s.my_group, *base);
  clear_GSid_array(s.my_new_group);
  // Falls to the oldest version met in the batch, which send_ptc_to then uses for the proposal.
  s.NewVersion = vmin(msgvers, s.NewVersion);

  for (int i = 0; i <= cfg.last_node; ++i) {
    const config_entry& e = cfg.node[i];
    if (e.defined == s.myself.defined) {
      trace("handle_join_3p", "Remote change to my adapter rejected\n");
      continue;
    }
    const bool by_address = adapter_is_in_GSid_array(*base, GSid_t{{e.address, 0}});
    if (by_address || adapter_is_in_GSid_array(*base, GSid_t{{e.defined, 0}})) {
      trace("handle_join_3p", "adapter 0x%x not included in my_new_config\n", by_address ? e.address : e.defined);
      continue;
    }
    if (config_entry* m = config_array_search(s.my_new_config, e.defined)) {
      m->address = e.address;
      m->network = e.network;
      m->adapter = e.adapter;
    } else if (s.my_new_config.last_node + 1 < kMaxConfigEntries) {
      s.my_new_config.node[++s.my_new_config.last_node] = e;
    }
  }
  // Long member lists are printed only when the administrator raised the level.
  const auto printed = [&](const GSid_array& g) { return g.last_id < 33 || log_->info_level() > 0; };
  if (printed(*base)) info(553, "Base group:\n%s", group_text(*base).c_str());

  MergeReport mr;
  if (!merge_groups(*base, other_group, s.my_new_group, s.my_id, s.my_new_id, *to_be_removed, mr)) {
    // The base is the daemon's own list, never a peer's: empty, it is the daemon's
    // own inconsistency, and going on would build the new group without this adapter.
    report("merge_groups", 70, "2523-069 No members in current group.\n");
    PULSAR_ASSERT(base->last_id >= 0);
  }
  for (const GSid_t& dup : mr.already_in_group)
    report("merge_groups", 72, "2523-071 Adapter %s is already in the current group.\n", gsid_text(dup).c_str());
  if (!mr.my_adapter_found) report("merge_groups", 71, "2523-070 My adapter not in current group.\n");
  // A peer's list can name more members than a group holds; they are left out (the
  // array's room) and the trace says so.
  if (mr.overflow) drop("merge_groups", "Merged group holds more than %d members: the rest are left out.\n", kMaxGroupMembers);
  for (const GSid_t& dup : mr.already_in_group_removed)
    report("merge_groups", 72, "2523-071 Adapter %s is already in the current group.\n", gsid_text(dup).c_str());

  // Drops entries whose address did not make it into the merged group. k is not advanced after a
  // removal, as the next entry has moved into its place: in {A, X, B}, B lands at index 1 and is
  // tested there.
  for (int k = 0; k <= s.my_new_config.last_node;) {
    if (!adapter_is_in_GSid_array(s.my_new_group, GSid_t{{s.my_new_config.node[k].address, 0}})) {
      for (int m = k; m < s.my_new_config.last_node; ++m) s.my_new_config.node[m] = s.my_new_config.node[m + 1];
      --s.my_new_config.last_node;
    } else {
      ++k;
    }
  }
  if (other_gstatus == Hb_Group_Stable) s.my_gstatus = Hb_Group_Stable;
  info(554, "Other group:\n%s", group_text(other_group).c_str());
  if (printed(s.my_new_group)) info(0, "Merged group:\n%s", group_text(s.my_new_group).c_str());
}

// Acts only while waiting, and only on a refusal from the adapter that was asked, compared by
// address alone. Clearing waiting lets handle_proclaim take up proclaims again.
void ProtocolEngine::handle_bad_message_3p(const GSid_t& other_id, const GSgid_t& other_gid) {
  server_state& s = cur();
  info(0, "Received a BAD MESSAGE message from %s in group %s.\n", gsid_text(other_id).c_str(),
       gsid_text(other_gid).c_str());
  if (!s.waiting || other_id.w[0] != s.waiting_GSid.w[0]) return;
  s.waiting = 0;
  if (deadline_running(s.Tjoin)) {
    info(0, "JOIN request was rejected.\n");
    stop_deadline(s.Tjoin);
  }
  if (s.i_am_the_leader) {
    s.Tproclaim = timeval{0, 0};
    if (s.my_gstatus == Hb_Group_Unstable) {
      const timeval t = now();
      // handle_proclaim stopped Tunstable when it sent the JOIN, so the unstable period begins
      // again from now. A running value that is not earlier than now is kept.
      if (!deadline_running(s.Tunstable) || sooner(s.Tunstable, t)) s.Tunstable = t;
    }
  }
}
