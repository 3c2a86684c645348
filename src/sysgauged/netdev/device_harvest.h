// Which network interfaces a device class serves, and what a harvest does
// with the class's resources: one resource per interface of the class's
// kinds of link, made when its interface appears and removed when it has
// gone. A class takes every link whose hardware type is one of its kinds
// (veth, dummy and bridge links are Ethernet links); a link whose type the
// kernel does not tell is taken by its name prefix. When the interfaces
// cannot be listed, the harvest changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sysgauge::netdev {

struct ListedDevice {
  std::string name;
  std::uint64_t handle = 0;    // the metrics library's handle (interface index)
  std::uint32_t linkType = 0;  // ARPHRD_* type, 0 when unknown
};

struct DeviceKind {
  std::vector<std::uint32_t> linkTypes;
  std::string prefix;
};

// The kinds of the four classes.
DeviceKind ethernet_kind();
DeviceKind token_ring_kind();
DeviceKind fddi_kind();
DeviceKind atm_kind();

bool belongs(const DeviceKind& kind, const ListedDevice& d);

// Every interface of this thread's network namespace; false when they
// cannot be listed (errno set).
bool list_devices(std::vector<ListedDevice>* out);

struct HarvestPlan {
  std::vector<ListedDevice> create;  // new interfaces of the class
  std::vector<ListedDevice> seen;    // interfaces that have a resource (new handle)
  std::vector<std::string> remove;   // resources whose interface has gone
};
// `existing`: the device names of the class's resources.
HarvestPlan plan_harvest(const DeviceKind& kind, const std::vector<ListedDevice>& listed,
                         const std::vector<std::string>& existing);

}  // namespace sysgauge::netdev
