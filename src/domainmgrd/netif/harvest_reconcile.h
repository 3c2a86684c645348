// The two passes of an interface harvest, as pure functions over records:
//
// The local pass brings the node's own interface rows (the interface table
// of the node's local registry tree) in line with the kernel's listing:
// rows are matched to kernel interfaces by name and updated attribute by
// attribute, interfaces without a row are added (the loopback device alone
// is left out), rows without a kernel interface are deleted. The caller
// writes the planned changes into the table (and, outside a domain, into the
// resources) under its harvest lock.
//
// The domain pass compares the node's rows after the local pass with this
// node's interface resources in the domain and gives the records to send to
// the domain (flag 1 added, 2 deleted, 4 changed) and the states of the
// domain's resources that are not heartbeated. It assigns no communication
// group: it clears the group of an interface whose subnet, destination or
// variety changed or whose group is gone, and the domain's processing of the
// records assigns groups anew.
//
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domainmgrd/netif/kernel_interface.h"
#include "domainmgrd/netif/netif_opstate.h"
#include "domainmgrd/records/domain_records.h"

namespace dmg {

// Interface attribute ids of the rows and resources.
enum NetIfAttr : int {
  kAttrResourceHandle = 0,
  kAttrName = 1,
  kAttrVariety = 2,
  kAttrNodeIDs = 3,
  kAttrDeviceName = 4,
  kAttrIPAddress = 5,
  kAttrSubnetMask = 6,
  kAttrSubnet = 7,
  kAttrCommGroup = 8,
  kAttrHeartbeatActive = 9,
  kAttrDstAddress = 11,
  kAttrDeviceSubType = 12,
  kAttrLogicalID = 13,
  kAttrNetworkID = 14,
};

inline constexpr std::uint32_t kVarietyPlain = 1, kVarietyP2P = 2, kVarietySwitch = 3;
// Heartbeat-word bits the harvest derives from the kernel.
inline constexpr std::uint32_t kHbSlaveBits = kHbBondSlave | kHbNoAuto;  // 0x30000000

// The rules the passes need from the rest of the manager.
struct HarvestRules {
  std::uint64_t nodeId = 0;     // this node
  bool switchActive = false;    // switch-adapter support in force
  // Subnet id of an address and mask: 0 with *out, else a failure.
  std::function<int(const char* address, const char* mask, std::string* out)> computeSubnetId;
  std::function<bool(const std::string& name)> isVirtual;
  std::function<bool(const std::string& name)> isSwitchInterface;
};

// A row with the kernel's up-and-running state of its interface (false for a
// row the kernel did not list).
struct HarvestRecord {
  NetIfInfo info;
  bool upRun = false;
};

// One matched row whose values changed: the row is `record` (an index into
// LocalPassResult::records), `changed` the attribute ids written (in rule
// order), `notified` those also notified to a resource's monitors.
struct RowUpdate {
  std::size_t record;
  std::vector<int> changed, notified;
  bool addressChanged = false;
};

struct LocalPassResult {
  // The rows after the pass: new rows first (flag 1, newest first), then the
  // matched rows (flag 4) in their table order; deleted rows are gone.
  std::vector<HarvestRecord> records;
  std::vector<RowUpdate> updates;
  std::vector<std::size_t> added;  // indexes into records
  // The handles of rows without a kernel interface, to delete.
  std::vector<kz_resource_handle_t> deleted;
};

// The local pass. `rows` are the table's rows as read (flags 0); a new row's
// handle comes from `newHandle`. The attributes of a new row are 0 to 9 and
// 11, and 12 to 14 while switch-adapter support is in force. Outside a
// domain the caller sets each matched or added resource's state from upRun.
LocalPassResult harvestLocalPass(const std::vector<KernelInterface>& kernel, std::vector<NetIfInfo> rows,
                                 const HarvestRules& rules, const std::function<kz_resource_handle_t()>& newHandle);

struct DomainPassResult {
  // The records to send, in list order: added records (flag 1) first.
  std::vector<NetIfInfo> send;
  // The states of the domain's resources that are not heartbeated.
  std::vector<OpStateChange> opStates;
};

// The domain pass: `local` the rows after the local pass, `domain` this
// node's interface records in the domain (read with flags 0), `groups` the
// domain's communication groups.
DomainPassResult harvestDomainPass(std::vector<HarvestRecord> local, std::vector<NetIfInfo> domain,
                                   const std::vector<CGInfo>& groups, const HarvestRules& rules);

}  // namespace dmg
