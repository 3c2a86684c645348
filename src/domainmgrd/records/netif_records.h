// Network interfaces as records (NetIfInfo, records/domain_records.h):
// read from an interface table of a registry tree, written into a domain's
// versioned update (add, change, delete by their change marks), the subnet of
// an address, the names of virtual interfaces, how a node's addresses are
// ordered and typed when they travel to other nodes, and this node's own
// IPv4 interfaces as the kernel lists them. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

// The interface rows of `tree` in row order, those `select` selects when it
// is given; none when the table does not exist.
std::vector<NetIfInfo> readNetIfInfo(norq_rmf::RMTree* tree, const char* select = nullptr);

// Address AND mask as text: 0; -1 for a mask or IPv4 address that does not
// parse, -2 for an IPv6 address that does not; *out is empty then.
int computeSubnetId(const char* address, const char* mask, std::string* out);

// "dummy" followed by a digit.
bool isInterfaceVirtual(const char* name);

// The heartbeat order of two interfaces: by the class of the name ("en",
// "eth", "sn" or "kdw", then the others), then by name, then by address text.
bool cmpNetIfInfoForHB(const NetIfInfo& a, const NetIfInfo& b);

// Writes the records marked add (1, 5), change (4) or delete (2) into the
// update as object 1; an added record without a handle gets one of class
// `classId`, kept in the record. Returns how many were written.
unsigned updateNetIfInfo(std::vector<NetIfInfo>& list, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                         norq_rmf2v::RMRmcp* rmcp);

// One IPv4 interface of this node as the kernel lists it.
struct LocalInterface {
  std::string name, ipaddr, netmask, dstaddr;
  int flags = 0;  // the interface flags (IFF_*)
};
inline constexpr int kIfUp = 0x1, kIfPointToPoint = 0x10, kIfRunning = 0x40, kIfSlave = 0x800;

// Every IPv4 interface (alias labels left out), loopback included; raises
// norq_rmf::RMOperError naming the failed step.
std::vector<LocalInterface> getNetIfList();

// Up to `max` addresses of node `nodeId`'s interfaces: contact addresses
// (bit 31) first, then ordinary ones, then secondary ones (bit 29); those
// excluded (bit 30) or bonded slaves (bit 28) are left out.
std::vector<std::string> bldIpAddrList(const std::vector<NetIfInfo>& list, std::uint64_t nodeId, unsigned max);
// The insert mode of an interface's address in a remote target: 255 not
// used, 2 last, 1 first, 0 in order.
int mapIpAddrType(const NetIfInfo& i);

// Selection texts of the interface and node tables.
std::string nodeIdSelect(std::uint64_t nodeId);  // "NodeIDs |< 0x..."
std::string handleSelect(const kz_resource_handle_t& h);

}  // namespace dmg
