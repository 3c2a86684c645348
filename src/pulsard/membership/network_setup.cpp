// Setting up a network's record from its configuration, and the look-ups from
// addresses to node records that every handler uses.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"

namespace {

// 2253 is 3 * 751 and not itself a prime, which is why build_node_tables passes it through
// prime().
constexpr int kNodeTableBuckets = 2253;

// Puts the deadlines of a new record into the stopped state. A deadline added to server_state
// belongs in this list too, or a new network starts with whatever value the allocation left in it.
void stop_all_deadlines(server_state& s) {
  timeval* all[] = {&s.Thbeat_send[0],  &s.Thbeat_send[1],   &s.Thbeat_rcv[0],         &s.Thbeat_rcv[1],
                    &s.Tunstable,       &s.Tunstable_saved,  &s.Tstable,               &s.TifUnstableSetNCT,
                    &s.Tjoin,           &s.Tjoin_batch,      &s.Tptcack,               &s.Tcommitack,
                    &s.Tcommitbroadcastack, &s.Tcommit,      &s.Tproclaim,             &s.Tnodeconnectivity,
                    &s.Tgroupconnectivity,  &s.Tgrace_request[0], &s.Tgrace_request[1], &s.Tgrace[0],
                    &s.Tgrace[1],       &s.Treach_grace,     &s.Tgrace_resend,         &s.Tping,
                    &s.Tnetmon,         &s.Tadapterconfiguration, &s.Tunstable_quarantine, &s.TnonIPconnected};
  for (timeval* t : all) stop_deadline(*t);
}

unsigned host_bits_of_mask(std::uint32_t mask_network_order) {
  std::uint32_t m = ntohl(mask_network_order);
  if (m == 0) return 31;
  unsigned n = static_cast<unsigned>(__builtin_ctz(m));
  return n > 31 ? 31 : n;
}

}  // namespace

// Allocates and fills the record of one offset. It returns false, with nothing changed, when the
// offset is out of range or already allocated. finish_configuration has to follow once the
// networks are installed, since it sets offsets_in_use, which bounds the searches over networks.
bool ProtocolEngine::install_network(const NetworkConfig& cfg) {
  EngineScope scope(*this);
  const int o = cfg.offset;
  if (o < 0 || o >= kMaxOffsets || am_group.is_entry_allocated(o)) return false;
  // One place is kept back for the local adapter; configured nodes beyond the limit are not taken
  // over.
  const int others = static_cast<int>(std::min<std::size_t>(cfg.others.size(), kMaxGroupMembers - 1));
  am_group.allocate_entry(o, others);
  server_state& s = am_group[o];
  s.in_use = 1;
  s.myself = cfg.myself;
  for (int i = 0; i < others; ++i) s.all_nodes.node[i] = cfg.others[static_cast<std::size_t>(i)];
  // An index, not a count: a network without other nodes gets -1, and loops up to last_node do not
  // run.
  s.all_nodes.last_node = others - 1;
  netname[o] = cfg.netname;
  nettype[o] = cfg.nettype;
  s.nonIpFlag = cfg.non_ip ? 1 : 0;
  s.enable_config = cfg.enable_config && !cfg.non_ip ? 1 : 0;
  broadcast_enabled[o] = cfg.broadcast_enabled ? 1 : 0;
  net_broadcast_enabled[o] = cfg.broadcast_enabled ? Hb_True : Hb_False;
  s.subnet_mask = cfg.subnet_mask;
  s.broadcast_mask = ~cfg.subnet_mask;
  // Must be set before the service ids and the provisional my_id below, because both build their
  // instance word from it.
  s.maskbits = host_bits_of_mask(cfg.subnet_mask);
  // A starting value; initialize_state replaces it with the interface's own MTU when it looks the
  // interface up.
  s.mtu_size = 1500;
  clear_GSid_array(s.service_list);
  for (std::uint32_t a : cfg.service_addresses)
    add_id_to_GSid_array(s.service_list, GSid_t{{a, build_adapter_instance_number(0xDEADBEEF, s.maskbits)}});
  stop_all_deadlines(s);
  // Comes after the node records are filled in: the hash tables take their keys from them and
  // store pointers to them.
  build_node_tables(s);

  // The limits are initialized first and the configured tunables applied after, so the tunables
  // work on a complete set.
  init_per_offset_retry_limits(s, settings_.default_fibrillate);
  per_offset_tunables(s, cfg.tunables, settings_.default_fibrillate, s.all_nodes.last_node,
                      settings_.Tunstable_interval_global);
  {
    // The block's lines carry the offset they describe.
    const int saved = CurAdap;
    // Switched only for the logging call and then restored, because the caller may be working on
    // another offset.
    CurAdap = o;
    log_->tunables(o, s);
    CurAdap = saved;
  }
  s.Tgrace_interval[0] = s.Tgrace_interval[1] = timeval{0, 0};
  s.TcurrentGroupconnectivity_interval = s.Tgroupconnectivity_interval;
  s.hb_direction = EDownStream;
  s.my_gstatus = Hb_Group_Unstable;
  s.proclaim_cycle = 1;

  // Until the adapter is first enabled it answers pings under a provisional identity.
  const timeval wall = wall_now();
  // The instance word comes from the wall clock's seconds. Group id, leader, crown prince and both
  // neighbours all take this id, so the record already describes a consistent group of one.
  s.my_id = GSid_t{{s.myself.address, build_adapter_instance_number(static_cast<std::uint32_t>(wall.tv_sec), s.maskbits)}};
  s.my_gid = s.my_id;
  s.my_leader = s.my_crown_prince = s.my_neighbor[0] = s.my_neighbor[1] = s.my_id;
  // A force-disabled adapter is neither watched nor enabled: its module runs but is
  // never opened on it.
  adapter_force_disable[o] = cfg.force_disabled ? 1 : 0;
  // The && binds before the ?:, so both flags are 1 only for a known address that is not
  // force-disabled.
  adapter_control[o] = adapter_enabled[o] = s.myself.address != UNKNOWN_IP_ADDR && !cfg.force_disabled ? 1 : 0;
  return true;
}

// Run after the networks are installed: derives the settings that span all of them from their
// timing values.
void ProtocolEngine::finish_configuration() {
  EngineScope scope(*this);
  offsets_in_use = 0;
  std::vector<const offset_timing*> configured;
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (!am_group.is_entry_allocated(o)) continue;
    // Ends as the highest allocated offset plus one, not the number of networks: offsets 0 and 3
    // give 4. Loops bounded by it therefore still test in_use.
    offsets_in_use = static_cast<unsigned>(o + 1);
    configured.push_back(&am_group[o]);
  }
  adjust_daemonwide_time_intervals(dw, configured, settings_.default_fibrillate, dw.ext_dms_expire_sec);
  for (int o = 0; o < kMaxOffsets; ++o) am_group[o].disable_ping = 0;
  initialize_disable_ping();
}

// Indexes the records by address and by node number. A node is entered under its current address
// and also under its boot address when the two differ, so either one finds it. The tables point
// into s, so the records must stay where they are.
void ProtocolEngine::build_node_tables(server_state& s) {
  const char* name = "adapters";
  s.adapterByAddr = Hash_init(name, prime(kNodeTableBuckets));
  s.adapterByNode = Hash_init(name, prime(kNodeTableBuckets));
  auto enter = [&](ccst_node* n) {
    if (n->address != UNKNOWN_IP_ADDR) Hash_insert(n->address, s.adapterByAddr, n);
    if (n->defined != n->address && n->defined != UNKNOWN_IP_ADDR) Hash_insert(n->defined, s.adapterByAddr, n);
    // The 16-bit unsigned step fixes the key of a negative number: -1 becomes 65535.
    // lookup_adapter_address has to convert in the same way to find the entry.
    Hash_insert(static_cast<unsigned long>(static_cast<std::uint16_t>(n->number)), s.adapterByNode, n);
  };
  // A local adapter without an address is entered in neither table, so a search by its node number
  // finds nothing either.
  if (s.myself.address != UNKNOWN_IP_ADDR) enter(&s.myself);
  for (int i = 0; i <= s.all_nodes.last_node; ++i) enter(&s.all_nodes.node[i]);
}

std::int16_t ProtocolEngine::lookup_node_number(std::uint32_t address) { return lookup_node_number(CurAdap, address); }

// Returns -1 alike for a bad offset, an unused network and an unknown address; callers cannot tell
// these apart.
std::int16_t ProtocolEngine::lookup_node_number(int offset, std::uint32_t address) {
  if (offset < 0 || offset >= kMaxOffsets) return -1;
  const server_state& s = am_group[offset];
  if (!s.in_use || s.adapterByAddr == nullptr) return -1;
  const auto* n = static_cast<const ccst_node*>(Hash_search(address, s.adapterByAddr));
  return n != nullptr ? static_cast<std::int16_t>(n->number) : static_cast<std::int16_t>(-1);
}

std::uint32_t ProtocolEngine::lookup_defined_addr(std::uint32_t address) { return lookup_defined_addr(CurAdap, address); }

std::uint32_t ProtocolEngine::lookup_defined_addr(int offset, std::uint32_t address) {
  if (offset < 0 || offset >= kMaxOffsets) return UNKNOWN_IP_ADDR;
  const server_state& s = am_group[offset];
  if (!s.in_use || s.adapterByAddr == nullptr) return UNKNOWN_IP_ADDR;
  const auto* n = static_cast<const ccst_node*>(Hash_search(address, s.adapterByAddr));
  return n != nullptr ? n->defined : UNKNOWN_IP_ADDR;
}

// The reverse direction: gives the node's current address, which may differ from its boot address
// after a move.
std::uint32_t ProtocolEngine::lookup_adapter_address(int lookup_node, int offset) {
  if (offset < 0 || offset >= kMaxOffsets) return UNKNOWN_IP_ADDR;
  const server_state& s = am_group[offset];
  if (!s.in_use || s.adapterByNode == nullptr) return UNKNOWN_IP_ADDR;
  const auto* n = static_cast<const ccst_node*>(
      Hash_search(static_cast<unsigned long>(static_cast<std::uint16_t>(lookup_node)), s.adapterByNode));
  return n != nullptr ? n->address : UNKNOWN_IP_ADDR;
}

// The lowest offset that knows the address wins, and boot addresses match too. kMaxOffsets means
// none was found; it is one past the last valid offset and must not be used as an index.
int ProtocolEngine::address_to_network_offset(std::uint32_t address) {
  for (unsigned o = 0; o < offsets_in_use; ++o) {
    const server_state& s = am_group[static_cast<int>(o)];
    if (s.in_use && s.adapterByAddr != nullptr && Hash_search(address, s.adapterByAddr) != nullptr)
      return static_cast<int>(o);
  }
  return kMaxOffsets;
}

void ProtocolEngine::print_addr_change(std::uint32_t old_addr, std::uint32_t new_addr, std::uint32_t defined_addr) {
  info(0, "IPAT address change: %s (%s) -> %s.\n", address_text(old_addr).c_str(), address_text(defined_addr).c_str(),
       address_text(new_addr).c_str());
}

// Moves the record to a new current address. With boot address A, current B and new C, key B is
// deleted, C is inserted and A stays, so the node can still be found by its boot address. The
// delete needs the old address and so precedes the assignment.
void ProtocolEngine::rekey_node_address(server_state& s, ccst_node& node, std::uint32_t new_address) {
  if (node.address != node.defined) Hash_delete(node.address, s.adapterByAddr);
  print_addr_change(node.address, new_address, node.defined);
  node.address = new_address;
  Hash_insert(new_address, s.adapterByAddr, &node);
}

// Returns the live record. Change its address through set_node_address, not directly, or the hash
// key no longer matches.
ccst_node* ProtocolEngine::node_by_address(int offset, std::uint32_t address) {
  if (!valid_offset(offset)) return nullptr;
  server_state& s = am_group[offset];
  if (!s.in_use || s.adapterByAddr == nullptr) return nullptr;
  return static_cast<ccst_node*>(Hash_search(address, s.adapterByAddr));
}

// Does nothing for an unchanged address. CurAdap is switched during the call so that the logged
// change belongs to this offset.
void ProtocolEngine::set_node_address(int offset, ccst_node& node, std::uint32_t new_address) {
  if (!valid_offset(offset) || !am_group[offset].in_use || node.address == new_address) return;
  EngineScope scope(*this);
  const int saved = CurAdap;
  CurAdap = offset;
  rekey_node_address(am_group[offset], node, new_address);
  CurAdap = saved;
}

// Gives a node that holds service_address its boot address again. The return value is true only
// when the holder is a local adapter, which is left alone; false covers both "not found" and
// "moved", and changed tells those two apart.
bool ProtocolEngine::move_address_back_to_boot(std::uint32_t service_address, bool& changed) {
  changed = false;
  if (adapters_ == nullptr || adapters_->index_by_address(service_address) == kNoAdapterIndex) return false;
  int found = -1;
  ccst_node* node = nullptr;
  auto search = [&](int o) -> bool {
    server_state& s = am_group[o];
    if (!s.in_use || s.adapterByAddr == nullptr) return false;
    auto* n = static_cast<ccst_node*>(Hash_search(service_address, s.adapterByAddr));
    // A hit may come from the boot address key, so the record counts only if service_address is
    // its current address.
    if (n == nullptr || n->address != service_address) return false;
    found = o;
    node = n;
    return true;
  };
  // The current network is searched first, then the others from offset 0 up, stopping at the first
  // match.
  if (!(CurAdap >= 0 && CurAdap < kMaxOffsets && search(CurAdap)))
    for (unsigned o = 0; o < offsets_in_use && node == nullptr; ++o) search(static_cast<int>(o));
  if (node == nullptr) return false;
  if (node->number == my_node_number) {
    info(0, "Cannot move adapter from address %s back to address %s: it is a local adapter.\n",
         address_text(node->address).c_str(), address_text(node->defined).c_str());
    return true;
  }
  server_state& s = am_group[found];
  // Deleted while the old key is still known. A boot address that differs from it is already a key
  // of its own, so no insert follows.
  Hash_delete(service_address, s.adapterByAddr);
  print_addr_change(node->address, node->defined, node->defined);
  node->address = node->defined;
  std::uint32_t idx = adapters_->index_by_address(service_address);
  if (idx != kNoAdapterIndex) adapters_->modify_address(idx, node->defined);
  // Brings both configurations in line with the record, so a later copy of either does not bring
  // the service address back.
  for (config_array* c : {&s.my_config, &s.my_new_config})
    if (config_entry* e = config_array_search(*c, node->defined)) e->address = node->defined;
  changed = true;
  return false;
}
