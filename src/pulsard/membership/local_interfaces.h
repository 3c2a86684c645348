// The local interface table as the protocol engine uses it.
//
// The services layer discovers the node's interfaces; the protocol looks up the
// interface that carries a local adapter's address to learn its name, mask, MTU and
// whether it broadcasts. Main thread only.
#pragma once

#include <cstdint>

struct local_interface {
  char name[16];
  std::uint32_t alias_address;  // network order
  std::uint32_t subnet_mask;    // network order
  std::uint32_t mtu_size;
  bool broadcast_capable;
  bool quiesced;
};

class LocalInterfaces {
 public:
  virtual ~LocalInterfaces() = default;
  // Reads the interfaces again.
  virtual void reread() {}
  // The interface whose alias address is address; false when none carries it.
  virtual bool find(std::uint32_t address, local_interface& out) = 0;
  // Applies the interfaces as last read to the local adapter of offset (address is its
  // address): false when no interface carries it. The daemon's table also takes the
  // interface's name and mask into the adapter, logs what it found or that it found
  // nothing, and disables an adapter it no longer finds.
  virtual bool apply_to_offset(int offset, std::uint32_t address) {
    (void)offset;
    local_interface li{};
    return find(address, li);
  }
};
