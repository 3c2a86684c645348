/*
 * Compares the addresses found on the local interfaces with those in the client adapter table and
 * rewrites the table, and for service addresses also the engine's own node records, until they
 * agree. The start-up pass groups the IP networks by base name, saves the local table entries,
 * settles the offsets of a group one by one and then the adapters it had to postpone. The saved
 * copies are the reference while entries change, so they must be taken before the first rewrite. A
 * half-swap moves address and client interests but leaves interface name and adapter number in
 * place. The correction on enabling works alone and exchanges two table entries.
 */
#include "pulsard/admin/forced_down.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pulsard/config/local_interfaces.h"
#include "pulsard/config/machines_list_reader.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/id_text.h"

namespace {

// Upper limit of the list used to pick an interface by service address; further addresses of the
// base network are left out of that choice.
constexpr int kMaxLocalServiceAddresses = 32;
// Placeholder for an adapter without an interface name; the pass treats it like an empty name.
constexpr const char* kNoName = "---";

const char* prog() { return pulsar_log_ctx().progname.c_str(); }
std::string dotted(std::uint32_t a) { return address_text(a); }

// One base network during the pass. The three cascading vectors are parallel: position k in each
// belongs to the same postponed adapter, so they may grow only together, through add_cascading.
struct force_down_network {
  std::string network_base_netname;
  int initial_offset = -1;
  int last_offset = -1;
  std::vector<int> cascading_offsets;
  std::vector<std::uint32_t> cascading_addresses;
  std::vector<bool> invalid_addresses;
  // Indexed by network offset. True means that the address of that offset has not yet been found
  // on an interface or given to an adapter, so cascading() may still hand it out.
  bool unused_address[kMaxOffsets];
};

// The name points into the interface record in all_adapters, so a local_if may be used only as
// long as that table is not read again.
struct local_if {
  const char* name;
  std::uint32_t address;
  std::uint32_t mask;
};

// The used local interface records in table order.
std::vector<local_if> configured_adapters() {
  std::vector<local_if> out;
  for (const adapter_info& a : all_adapters)
    if (a.name[0] != '\0') out.push_back({a.name, a.alias_address, a.subnet_mask});
  return out;
}

std::string base_of(const std::string& name) {
  char out[kNetNameLen];
  return get_net_basename(name.c_str(), out);
}

// Reports an inconsistency and returns; callers leave through it before they have changed the
// entry in question.
void internal_error(int offset, std::uint32_t address, int line) {
  std::string text = "2523-262 Internal Force Down error. Address: " + dotted(address) +
                     ". File: forced_down.cpp. Line " + std::to_string(line) + ". Version 1.14.\n";
  print_error_text("force_down_implementation", 263, offset, text.c_str());
}

class pass {
 public:
  explicit pass(forced_down_context& c) : c_(c), e_(c.engine), t_(c.adapters) {}

  void run() {
    init_fd_basename_networks();
    fd_save_copy_of_mon_adapters_local();
    for (std::size_t i = 0; i < nets_.size(); ++i) {
      for (int o = nets_[i].initial_offset; o <= nets_[i].last_offset; ++o) one_offset(static_cast<int>(i), o);
      // Must follow the loop over all offsets of the network: only then do the unused_address
      // flags tell which addresses no interface carries.
      cascading(static_cast<int>(i));
    }
  }

 private:
  // The range from initial_offset to last_offset can enclose foreign networks. With offsets 0 and
  // 2 in one base network and 1 in another, the range is 0 to 2 and this test drops offset 1.
  bool in_base(int o, int index) const {
    return o >= 0 && o < kMaxOffsets && e_.state(o).in_use && !e_.state(o).nonIpFlag &&
           base_of(c_.netname(o)) == nets_[static_cast<std::size_t>(index)].network_base_netname;
  }
  bool has_local(int o) const { return e_.state(o).myself.address != UNKNOWN_IP_ADDR; }
  // Finds the entry by adapter number, which no step of the pass changes, so the result stays
  // right after addresses have moved between entries.
  std::uint32_t own_idx(int o) const { return get_adap_idx_by_node_and_offset(t_, c_.my_node_number, o); }

  // Offsets are visited in ascending order, so the one that creates a group is its lowest, the
  // service adapter, and the last one seen becomes its upper end.
  void init_fd_basename_networks() {
    for (int o = 0; o < kMaxOffsets; ++o) {
      const server_state& s = e_.state(o);
      if (!s.in_use || s.nonIpFlag) continue;
      const std::string base = base_of(c_.netname(o));
      int idx = get_fd_basename_network_index(base);
      if (idx < 0) {
        force_down_network n;
        n.network_base_netname = base;
        n.initial_offset = n.last_offset = o;
        for (bool& u : n.unused_address) u = true;
        nets_.push_back(std::move(n));
      } else {
        nets_[static_cast<std::size_t>(idx)].last_offset = o;
      }
    }
  }

  int get_fd_basename_network_index(const std::string& base) const {
    for (std::size_t i = 0; i < nets_.size(); ++i)
      if (nets_[i].network_base_netname == base) return static_cast<int>(i);
    return -1;
  }

  // Half-swaps read from these copies because the live entry may already be overwritten. If
  // interfaces 0 and 1 carry each other's addresses A and B, entry 0 first becomes B; entry 1 can
  // then still get A from saved_[0]. Offsets without a local adapter keep a blank entry.
  void fd_save_copy_of_mon_adapters_local() {
    for (int o = 0; o < kMaxOffsets; ++o) {
      saved_[o] = mon_adapter_entry{};
      if (!e_.state(o).in_use || !has_local(o)) continue;
      std::uint32_t idx = own_idx(o);
      PULSAR_CHECK(idx != kUnfilled);
      saved_[o] = t_.retrieve_entry_by_index(idx);
    }
  }

  // Searches the service lists of all networks with the same base name, and the first match wins.
  // On a match node receives the owner, where a stored 0xFFFFFFFF reads as -1; without a match it
  // is left unchanged.
  bool is_a_service_address_for_base_network(std::uint32_t addr, const std::string& net, int& node) const {
    const std::string base = base_of(net);
    for (int o = 0; o < kMaxOffsets; ++o) {
      const server_state& s = e_.state(o);
      if (!s.in_use || s.nonIpFlag || base_of(c_.netname(o)) != base) continue;
      const GSid_array& list = c_.service_list(o);
      for (int k = 0; k <= list.last_id; ++k)
        if (list.id[k].w[0] == addr) {
          node = static_cast<int>(static_cast<std::int32_t>(list.id[k].w[1]));
          return true;
        }
    }
    return false;
  }

  std::vector<std::uint32_t> get_list_of_local_service_addresses(const std::string& net) const {
    std::vector<std::uint32_t> out;
    const std::string base = base_of(net);
    for (int o = 0; o < kMaxOffsets; ++o) {
      const server_state& s = e_.state(o);
      if (!s.in_use || s.nonIpFlag || base_of(c_.netname(o)) != base) continue;
      const GSid_array& list = c_.service_list(o);
      for (int k = 0; k <= list.last_id && out.size() < kMaxLocalServiceAddresses; ++k) {
        int owner = static_cast<int>(static_cast<std::int32_t>(list.id[k].w[1]));
        // Owner -1 counts as usable on this node, just as in one_offset, where such an address is
        // not treated as cascading.
        if (owner == -1 || owner == c_.my_node_number) out.push_back(list.id[k].w[0]);
      }
    }
    return out;
  }

  // The interface for an adapter: named so and on a service address, else on its boot
  // address, else the one named so in its boot subnet (or the first named so).
  const local_if* get_configured_adapter_by_name_and_boot_addr(const std::vector<local_if>& ifs, const char* name,
                                                               std::uint32_t boot,
                                                               const std::vector<std::uint32_t>& services) {
    const local_if* on_boot = nullptr;
    const local_if* named = nullptr;
    for (const local_if& c : ifs) {
      if (std::strncmp(c.name, name, 16) != 0) continue;
      // A service address returns at once, before boot addresses are weighed, so an interface
      // listed with both its boot and a service address is described by the service address.
      for (std::uint32_t a : services)
        if (c.address == a) return &c;
      if (c.address == boot && on_boot == nullptr) on_boot = &c;
      // The first record of that name is a fallback; a later one in the boot subnet replaces it,
      // and among several in the subnet the last one stays.
      if (named == nullptr || (c.address & c.mask) == (boot & c.mask)) named = &c;
    }
    return on_boot ? on_boot : named;
  }

  // Claims an address by clearing its flag, so that two postponed adapters cannot get the same
  // one. The adapter's own address is preferred because no half-swap is needed then; otherwise the
  // lowest free offset is taken, or -1 when none is left.
  int fd_get_offset_with_unused_address(int index, int offset) {
    force_down_network& n = nets_[static_cast<std::size_t>(index)];
    if (n.unused_address[offset]) {
      n.unused_address[offset] = false;
      return offset;
    }
    for (int o = n.initial_offset; o <= n.last_offset; ++o)
      if (in_base(o, index) && has_local(o) && n.unused_address[o]) {
        n.unused_address[o] = false;
        return o;
      }
    return -1;
  }

  // Looks in the engine's records and not in the table: a half-swap changes the table entry alone,
  // so the address still leads to its original offset after earlier swaps.
  int fd_find_offset_of_boot_addr(std::uint32_t addr) const {
    for (int o = 0; o < kMaxOffsets; ++o)
      if (e_.state(o).in_use && e_.state(o).myself.address == addr) return o;
    return -1;
  }

  // Cuts the name to 15 characters, the most a table entry can hold before its terminating zero.
  // Comparisons with interface names must use the same cut.
  std::string ifname(int o) const {
    std::uint32_t idx = own_idx(o);
    if (idx == kUnfilled) return "";
    const char* t = t_[idx].type;
    return std::string(t, strnlen(t, 15));
  }

  // Gives an adapter without a name the first interface that fits and is not yet named by an
  // adapter of the base network. When nothing fits the entry stays as it is, and one_offset
  // notices this by reading the name again.
  void fd_assign_interface_name_to_address(int o, int index) {
    const force_down_network& n = nets_[static_cast<std::size_t>(index)];
    int node = 0;
    for (const local_if& c : configured_adapters()) {
      // The address fits if it is the defined address of a local adapter of the base network or
      // one of its service addresses. The inner loop goes on after a fit, since a later adapter
      // may already have the interface's name, which rules it out.
      bool taken = false, qualifies = false;
      for (int p = n.initial_offset; p <= n.last_offset; ++p) {
        if (!in_base(p, index) || !has_local(p)) continue;
        if (ifname(p) == std::string(c.name, strnlen(c.name, 15))) {
          pulsar_imsg(864, prog(), static_cast<long>(o), p, c.name);
          taken = true;
          break;
        }
        if (c.address == e_.state(p).myself.defined) qualifies = true;
      }
      if (taken) continue;
      if (!qualifies) qualifies = is_a_service_address_for_base_network(c.address, c_.netname(o), node);
      if (!qualifies) continue;
      std::uint32_t idx = own_idx(o);
      if (idx == kUnfilled) return;
      t_.set_type(idx, c.name);
      pulsar_imsg(865, prog(), static_cast<long>(o), t_[idx].type, o);
      return;
    }
  }

  // Copies the saved address and interests of w into the entry of o. It is half a swap because the
  // entry of w is not touched; w gets its own correction when its turn comes.
  void fd_half_swap(int o, int w) {
    std::uint32_t idx = own_idx(o);
    PULSAR_CHECK(idx != kUnfilled);
    t_.replace_entry(saved_[w], idx, false);
    pulsar_imsg(866, prog(), static_cast<long>(o), "half-swap", static_cast<int>(t_[idx].adapter_number),
                dotted(t_[idx].address).c_str(), w);
  }

  // The node record must be looked up before the change, because it is found by the old address.
  // When the engine finds none, the offset's own record is used.
  void set_own_address(int o, std::uint32_t s) {
    server_state& st = e_.state_for_update(o);
    ccst_node* node = e_.node_by_address(o, st.myself.address);
    if (node == nullptr) node = &st.myself;
    const std::uint32_t defined = node->defined;
    e_.set_node_address(o, *node, s);
    pulsar_imsg(759, prog(), static_cast<long>(o), dotted(defined).c_str(), dotted(s).c_str());
  }

  // The entry is found by the engine's current address and not by adapter number, since after a
  // half-swap that address may sit in another adapter's entry. The engine's address changes last
  // because the lookup depends on it.
  void fd_boot_to_service(int o, std::uint32_t s) {
    const std::uint32_t current = e_.state(o).myself.address;
    std::uint32_t idx = t_.find_by_address(current);
    if (idx == kUnfilled) return internal_error(o, current, __LINE__);
    t_.modify_address(idx, s);
    pulsar_imsg(866, prog(), static_cast<long>(o), "Boot-to-Service", static_cast<int>(t_[idx].adapter_number),
                dotted(s).c_str(), o);
    set_own_address(o, s);
  }

  // For a service address on an interface other than the service adapter's. Say offset 0 is the
  // service adapter and interface 1 carries S: the engine's offset 0 gets S, and entry 1, which
  // names interface 1, gets S and the interests of entry 0. saved_[v] must be changed first, as
  // the half-swap copies from it.
  void fd_half_swap_with_boot_to_service(int o, int v, std::uint32_t s) {
    saved_[v].address = s;
    set_own_address(v, s);
    fd_half_swap(o, v);
    std::uint32_t idx = own_idx(o);
    PULSAR_CHECK(idx != kUnfilled);
    pulsar_imsg(866, prog(), static_cast<long>(o), "Boot-to-Service / Half-swap",
                static_cast<int>(t_[idx].adapter_number), dotted(t_[idx].address).c_str(), v);
  }

  void add_cascading(int index, int o, std::uint32_t address, bool invalid) {
    force_down_network& n = nets_[static_cast<std::size_t>(index)];
    n.cascading_offsets.push_back(o);
    n.cascading_addresses.push_back(address);
    n.invalid_addresses.push_back(invalid);
  }

  // Postpones the adapter with the invalid mark, so that cascading() gives it a free boot address
  // but neither disables it nor moves it to a service address. An actual address of 0 means that
  // no interface of that name was found.
  void invalid_address(int index, int o, const std::string& name, std::uint32_t actual, std::uint32_t boot) {
    add_cascading(index, o, 0, true);
    Hb_FFDC_Id fid;
    std::string a = dotted(actual), b = dotted(boot);
    print_errlog_fields(__FILE__, __LINE__, "1.14", TS_FD_INVAL_ADDR_ST, 1, fid, nullptr,
                        {{10, name.c_str()}, {16, a.c_str()}, {16, b.c_str()}});
    print_error("force_down_implementation", 261, prog(), static_cast<long>(o), name.c_str(), a.c_str(), b.c_str(),
                fid);
  }

  void one_offset(int index, int o) {
    if (!in_base(o, index) || !has_local(o)) return;
    std::uint32_t idx = own_idx(o);
    PULSAR_CHECK(idx != kUnfilled);
    // Still the listed boot address, because earlier offsets of the pass have rewritten only their
    // own entries.
    const std::uint32_t boot = t_[idx].address;
    std::string name = ifname(o);
    bool assigned = false;
    if (name == kNoName || name.empty()) {
      fd_assign_interface_name_to_address(o, index);
      name = ifname(o);
      if (name == kNoName || name.empty()) {
        name_missing(o, boot, kNoName);
        add_cascading(index, o, 0, true);
        return;
      }
      assigned = true;
    }
    // A name that could be filled in is reported too, this time with the assigned name, and the
    // adapter is then handled normally.
    if (assigned) name_missing(o, boot, name);
    const std::vector<local_if> ifs = configured_adapters();
    const local_if* c =
        get_configured_adapter_by_name_and_boot_addr(ifs, name.c_str(), boot, get_list_of_local_service_addresses(c_.netname(o)));
    if (c == nullptr) return invalid_address(index, o, name, 0, boot);
    force_down_network& n = nets_[static_cast<std::size_t>(index)];
    // Tested before the service lists, so an interface on its boot address needs no change and its
    // address is no longer free.
    if (c->address == boot) {
      n.unused_address[o] = false;
      pulsar_imsg(861, prog(), static_cast<long>(o), name.c_str());
      return;
    }
    int owner = -1;
    if (is_a_service_address_for_base_network(c->address, c_.netname(o), owner)) {
      // Another node's takeover address is postponed: the boot address this adapter should stand
      // for is known only after the whole network has been looked at.
      if (owner != -1 && owner != c_.my_node_number) {
        add_cascading(index, o, c->address, false);
        pulsar_imsg(862, prog(), static_cast<long>(o), o);
      } else {
        if (o == n.initial_offset)
          fd_boot_to_service(o, c->address);
        else
          fd_half_swap_with_boot_to_service(o, n.initial_offset, c->address);
        // The service adapter now stands for the service address, so its boot address must not be
        // handed out in cascading(), whichever interface carries the service address.
        n.unused_address[n.initial_offset] = false;
      }
      return;
    }
    // Neither its own boot address nor a service address: it must be the boot address of another
    // local adapter, whose saved entry is then taken over, or it counts as invalid.
    int w = fd_find_offset_of_boot_addr(c->address);
    if (w < 0) return invalid_address(index, o, name, c->address, boot);
    fd_half_swap(o, w);
    n.unused_address[w] = false;
  }

  void name_missing(int o, std::uint32_t boot, const std::string& assigned) {
    Hb_FFDC_Id fid;
    std::string b = dotted(boot);
    print_errlog_fields(__FILE__, __LINE__, "1.14", TS_FD_INTFC_NAME_ST, 1, fid, nullptr,
                        {{16, b.c_str()}, {10, assigned.c_str()}});
    print_error("force_down_implementation", 262, prog(), static_cast<long>(o), b.c_str(), assigned.c_str(), fid);
  }

  void cascading(int index) {
    force_down_network& n = nets_[static_cast<std::size_t>(index)];
    for (std::size_t k = 0; k < n.cascading_offsets.size(); ++k) {
      const int off = n.cascading_offsets[k];
      int u = fd_get_offset_with_unused_address(index, off);
      if (u < 0) continue;
      pulsar_imsg(863, prog(), static_cast<long>(off), off, u);
      // Puts the free address into the entry of off. The fd_boot_to_service call below relies on
      // this: it looks up the address of u and so reaches the entry of off, which names the
      // interface that carries the cascading address.
      if (u != off) fd_half_swap(off, u);
      if (n.invalid_addresses[k]) continue;
      pulsar_imsg(899, prog(), static_cast<long>(u), dotted(n.cascading_addresses[k]).c_str());
      // A list without a product version gives -1 and also takes this branch: the adapter is taken
      // out of control and disabled instead of being moved to the cascading address.
      if (c_.telvo_version < 6) {
        e_.set_adapter_control(u, false);
        e_.set_adapter_enabled(u, false);
      } else {
        fd_boot_to_service(u, n.cascading_addresses[k]);
      }
    }
  }

  forced_down_context& c_;
  ProtocolEngine& e_;
  mon_adapters_class& t_;
  std::vector<force_down_network> nets_;
  mon_adapter_entry saved_[kMaxOffsets];
};

}  // namespace

std::uint32_t get_adap_idx_by_node_and_offset(const mon_adapters_class& adapters, int node, int offset) {
  if (node < 0 || offset < 0 || offset >= kMaxOffsets) return kUnfilled;
  // With 48 offsets per node, node 3 and offset 2 give number 146. The range checks come first
  // because a negative value would turn into a large unsigned number.
  return adapters.find_by_adap_no(static_cast<std::uint32_t>(node) * kMaxOffsets + static_cast<std::uint32_t>(offset));
}

void force_down_implementation(forced_down_context& ctx) {
  const char* off = std::getenv("HB_FORCED_DOWN_DISABLED");
  if (off && std::strcmp(off, "YES") == 0) return;
  pass p(ctx);
  p.run();
}

// Example: the adapter has address A, interface enp1 carries A, but the entry with A is named enp0
// and entry enp1 holds B. After the swap entry enp1 holds A and entry enp0 holds B. Without an
// interface carrying the address nothing is done.
void fd_swap_on_enable(ProtocolEngine& engine, mon_adapters_class& adapters, int o) {
  if (o < 0 || o >= kMaxOffsets || !engine.state(o).in_use) return;
  const std::uint32_t address = engine.state(o).myself.address;
  const adapter_info* x = nullptr;
  for (const adapter_info& a : all_adapters)
    if (a.name[0] != '\0' && a.alias_address == address) {
      x = &a;
      break;
    }
  if (x == nullptr) return;
  const std::uint32_t y_idx = adapters.find_by_address(address);
  if (y_idx == kUnfilled) return internal_error(o, address, __LINE__);
  const char* y = adapters[y_idx].type;
  pulsar_imsg(867, prog(), static_cast<long>(o), o, dotted(address).c_str(), x->name, y);
  if (std::strncmp(x->name, y, 16) == 0) return;
  // The entry of the local adapter whose interface name is X, by the whole name:
  // names such as enp175s0f0 and enp175s0f1 share their first eight characters, and
  // a shorter compare takes the sibling's entry (or its own) and swaps the wrong pair.
  std::uint32_t x_idx = kUnfilled;
  for (int p = 0; p < kMaxOffsets && x_idx == kUnfilled; ++p) {
    std::uint32_t i = get_adap_idx_by_node_and_offset(adapters, engine.settings().my_node_number, p);
    if (i != kUnfilled && std::strncmp(adapters[i].type, x->name, sizeof adapters[i].type) == 0) x_idx = i;
  }
  if (x_idx == kUnfilled) return internal_error(o, address, __LINE__);
  // The offset comes from the address in the entry and not from its number, since the start-up
  // pass may have moved addresses between entries. An adapter under control keeps its entry, and
  // the mismatch is only reported.
  int p = engine.address_to_network_offset(adapters[x_idx].address);
  if (p < 0 || p >= kMaxOffsets || engine.adapter_is_controlled(p)) return internal_error(o, address, __LINE__);
  pulsar_imsg(868, prog(), static_cast<long>(o), static_cast<int>(adapters[y_idx].adapter_number), y,
              static_cast<int>(adapters[x_idx].adapter_number), adapters[x_idx].type);
  adapters.swap_adapters(y_idx, x_idx);
}
