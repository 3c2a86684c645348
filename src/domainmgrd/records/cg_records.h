// Communication groups as plain records (CGInfo, records/domain_records.h):
// their member interfaces, which group an interface fits, whether the
// groups still link every node into one network (the partition check), the
// subnets and addresses the group connectivity test pings, and the heartbeat
// timing the daemon group's responsiveness is set from; and the groups read
// from and written to the group table of a domain's configuration.
//
// A group's members are indexes into the caller's interface list (`all`),
// which the group never owns; every index a group holds must be below
// all.size(). Apart from the table's reader and writer, pure functions of
// their arguments (the partition check leaves its marks in the groups'
// flags); any thread, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

inline constexpr std::uint32_t kVarietyPointToPoint = 2;

// 1 when a group of the list has exactly that name; 0 otherwise and for none.
int existCommGroupInCGList(const std::vector<CGInfo>& groups, const char* name);

// Adds interface `netif` of `all` to the first group named by its commGroup
// (nothing when it names none, no group has the name, or it is a member
// already).
void addNetIfToCGList(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all, std::size_t netif);
// Removes from the group its commGroup names the member on the same node
// with the same interface name; the other members keep their order.
void removeNetIfFromCGList(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all, std::size_t netif);

// Fills each group's members from the interface table of `tree`: the rows
// naming the group in their CommGroup, appended to *all in row order (a
// group no row names has none).
void setNetIfListToCGInfo(std::vector<CGInfo>& groups, norq_rmf::RMTree* tree, std::vector<NetIfInfo>* all);

// The group (trace record 409) and each member's address (410); the
// caller writes them at debug level 8 and tests chkdbglevel(8).
void traceCG(const CGInfo& group, const std::vector<NetIfInfo>& all);

// 1 when some member is not left out of heartbeating (bit 30 clear).
int hasValidNetIfInCG(const CGInfo& group, const std::vector<NetIfInfo>& all);

// 1 when the interface fits the group, 0 when it does not, -1 when it
// conflicts: a group without members fits nothing; a point-to-point
// interface fits only the group whose single member is its other end on
// another node; any other interface fits a group with a plain member of the
// same subnet id, and conflicts with one that has a member on its node (a
// node has at most one interface in a group). The interface itself, when it
// is already a member, is not counted.
int matchNetIfToCGList(const CGInfo& group, const NetIfInfo& netif, const std::vector<NetIfInfo>& all);

// The number of member pairs (one of each group) on the same node; -1 when
// either group has no members.
int computeNodeIntersection(const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& all);

// Returns when the groups with members link all their nodes through shared
// nodes (groups without members do not matter); otherwise raises error code
// 26, message 2632-057. Marks each reached group with bit 31 of its flags.
void checkCGsForPartition(std::vector<CGInfo>& groups, const std::vector<NetIfInfo>& all);

// Representative members (indexes into `all`): the first of each distinct
// subnet among the plain members, then every point-to-point member; none for
// a group that is one point-to-point link (two members, each the other's
// end). *localIndex is the position of the last entry on node `localNodeId`,
// -1 when none.
std::vector<std::size_t> getSubnetsInCG(const CGInfo& group, const std::vector<NetIfInfo>& all,
                                        std::uint64_t localNodeId, int* localIndex);
// The addresses of the members in the subnet of representative `rep`, at
// most `maxAddrs`; for a point-to-point representative its own address when
// it is a member.
std::vector<std::string> getIPAddrsInSubnet(const CGInfo& group, const std::vector<NetIfInfo>& all, std::size_t rep,
                                            unsigned maxAddrs = 0xffffffffu);
// The address of the first member on node `nodeId` (none: empty).
std::vector<std::string> getLclIpAddrInCG(const CGInfo& group, const std::vector<NetIfInfo>& all,
                                          std::uint64_t nodeId);

// The sensitivity and period of the group with the largest product of the
// two (unsigned 32-bit; the first group wins a tie); (0, 0) without groups.
std::pair<std::uint32_t, std::uint32_t> GetMaxSensitivityAndPeriod(const std::vector<CGInfo>& groups);

// The groups of a tree (those `select` selects), in row order.
std::vector<CGInfo> readCGInfo(norq_rmf::RMTree* tree, const char* select = nullptr);
// Writes the groups whose mark is exactly add, change or delete into the
// update as object 4 (a group with any other combination is not written);
// an added group without a handle gets a new one of class `classId` within
// the update's domain. Returns how many were written.
unsigned updateCGInfo(std::vector<CGInfo>& groups, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                      norq_rmf2v::RMRmcp* rmcp);

}  // namespace dmg
