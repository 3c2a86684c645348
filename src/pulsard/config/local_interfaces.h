// The local IPv4 interfaces and the matching of each network's local adapter to one.
//
// get_adapter_information reads every IPv4 address of every interface (aliases and
// secondary addresses included) into all_adapters; the matching then gives an
// offset's adapter its interface name, mask, broadcast support and up/down state, or
// marks it not configured and disables it. Main thread only; all_adapters is shared
// state of that thread.
//
// Decision: the addresses come from the kernel's address list (getifaddrs), which also
// shows secondary addresses that the old interface-list request leaves out, so a
// service address added to an interface is found. Flags, address and MTU per name come
// from the interface requests as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hb_common/types/hb_basic_types.h"

inline constexpr int MAX_ADAPTER_ALIASES = 1024;

struct adapter_info {
  char name[16];                   // interface name; empty = free entry
  std::uint32_t alias_address;     // the address this entry was listed under (network order)
  std::uint32_t adapter_address;   // the interface's address read back for the name
  std::uint32_t subnet_mask;       // network order
  std::uint32_t mtu_size;
  Hb_Boolean broadcast_capable;
  unsigned long flags;             // interface flags
};

extern adapter_info all_adapters[MAX_ADAPTER_ALIASES];

// An adapter of a non-IP network, listed as if it were an interface.
struct nonip_adapter {
  std::string name;
  std::uint32_t address;
};

// Rebuilds all_adapters (non-IP adapters appended with mask 0xFFFF0000, MTU 5000, flags
// up and running) and lists it in the service log. 0, or 5 (the daemon's exit status)
// when the interface list cannot be read, after the error was reported. More than
// MAX_ADAPTER_ALIASES entries: the rest are left out (logged).
int get_adapter_information(const std::vector<nonip_adapter>& nonip = {});

// The number of zero bits at the low end of a mask given in network order (8 for
// 255.255.255.0, 0 for 255.255.255.255, 31 for 0.0.0.0).
int mask_bits(std::uint32_t mask);

// What the matching found for one address.
struct local_adapter_facts {
  bool found = false;
  char name[16] = {};
  std::uint32_t subnet_mask = 0;
  std::uint32_t broadcast_mask = 0;
  int maskbits = 0;
  bool broadcast_supported = false;
  bool is_down = false;
  bool is_quiesced = false;
};

// The first entry of all_adapters listed under address.
local_adapter_facts match_local_adapter(std::uint32_t address);

// The per-offset state the matching reads and writes (the protocol engine's records
// and flags); implemented by the daemon.
class adapter_match_target {
 public:
  virtual ~adapter_match_target() = default;
  virtual bool adapter_control(int offset) = 0;
  virtual std::uint32_t adapter_address(int offset) = 0;       // myself.address
  virtual void apply(int offset, const local_adapter_facts& facts) = 0;
  virtual bool group_is_empty(int offset) = 0;                  // my_group
  virtual void disable_adapter(int offset) = 0;                 // handle_disable_adapter; stays under control
  virtual void clear_adapter_enabled(int offset) = 0;
  virtual void set_adapter_not_configured(int offset) = 0;
  // A migration refresh may move a boot address to its service address: true when
  // that was done (fake_boot_to_service), so the offset is matched again.
  virtual bool try_boot_to_service(int /*offset*/) { return false; }
};

// Matches one offset (only offsets under adapter control take part).
void set_adapter_information_one_offset(adapter_match_target& target, int offset);
// Matches offsets 0..47.
void set_adapter_information(adapter_match_target& target);

// For a migration refresh: the service address of the offset's list that is configured
// on the offset's interface and lies in the boot address's subnet, unless another
// in-use offset already holds it. The lists are given by the caller.
struct service_address_query {
  int offset;
  std::uint32_t boot_address;
  std::uint32_t subnet_mask;
  const char* interface_name;
  std::vector<std::uint32_t> service_addresses;  // the offset's new list
  struct other_offset {
    int offset;
    std::uint32_t address;       // its adapter's address in force
    std::uint32_t boot_address;  // its configured (defined) address
  };
  std::vector<other_offset> in_use_offset_addresses;  // the other offsets in use
};
int is_service_addr_configured_in_adapter(const service_address_query& q, std::uint32_t& address);

// Text naming the hardware address of the adapter whose address is *address (first
// word of an id), from the ARP table: "[xx:..]", "[incomplete entry]", "[arp entry not
// found]" or "Error opening /proc/net/arp". The text lives in a buffer that the next
// call overwrites.
const char* get_hardware_address(unsigned long* address);
// The same from another ARP table file (tests).
const char* get_hardware_address_from(const char* arp_path, unsigned long* address);
