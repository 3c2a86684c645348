/*
 * Maps group numbers to live directory entries by direct index: group number n sits in slot n - 1,
 * and number 0 has no slot. Entries claim a slot in their constructors and give it back in their
 * destructor. Slot and entry each keep a copy of the incarnation, and both the lookup by id and
 * the release assert that the two agree. A released slot keeps its incarnation, so the next group
 * on that number gets a different id.
 */
#include "peergrpd/nameserver/directory/ns_anchor.h"

#include <cstring>

#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

NsAnchor gNsAnchor;

NsAnchor::NsAnchor(unsigned short n) : max(n), nsa(n) {}

// max equals nsa.size() and bounds every index, so both change together. Growth may move the
// elements: hold no reference to one across this call.
void NsAnchor::growTo(unsigned int slots) {
  if (slots > kMaxSlots) slots = kMaxSlots;
  if (slots <= max) return;
  nsa.resize(slots);
  max = static_cast<unsigned short>(slots);
}

int NsAnchor::AllocateNewGroupId(NsGroup* nsGroup, GroupId& token) {
  GS_TRACE_BLOCK("NsAnchor::AllocateNewGroupId");
  unsigned int slot = 0;
  while (slot < max && nsa[slot].nsGroup) ++slot;
  if (slot == max) {
    if (max >= kMaxSlots) {
      GS_TRACE(TRACE_ERROR) << "Every group number up to " << kMaxSlots << " is taken; no group id for "
                            << nsGroup->GetName() << endl;
      return -1;
    }
    // With every slot taken, slot equals the old max, which is the first new index after growth:
    // 16 full slots become 32 and the group gets number 17.
    growTo(max + kGrowth);
  }
  ++nsa[slot].incarnationNumber;
  nsa[slot].nsGroup = nsGroup;
  token = GroupId(static_cast<GroupNum>(slot + 1), nsa[slot].incarnationNumber);
  return 0;
}

bool NsAnchor::ValidDumpedGroupId(GroupId gid) {
  // Tested against kMaxSlots rather than max, because AllocateGroupId grows the table to reach the
  // number.
  return !gid.IsNotSet() && gid.groupNum != GroupId::kNsGroupNum && gid.groupNum <= kMaxSlots &&
         !gid.groupIncarnation.isAbsent();
}

int NsAnchor::AllocateGroupId(NsGroup* nsGroup, GroupId gid) {
  GS_TRACE_BLOCK("NsAnchor::AllocateGroupId");
  HA_ASSERT(!gid.IsNotSet() && 0 != gid.groupNum);
  HA_ASSERT(gid.groupNum <= kMaxSlots);
  unsigned int slot = gid.groupNum - 1u;
  if (slot >= max) {
    // Rounds up to a whole growth step that includes the slot: number 40 is slot 39, and 39 / 16 *
    // 16 + 16 gives 48 slots.
    unsigned int wanted = slot / kGrowth * kGrowth + kGrowth;
    GS_TRACE(TRACE_DEBUG) << "expanding NsAnchor from " << max << " to " << wanted << " for groupId " << gid << endl;
    growTo(wanted);
  }
  HA_ASSERT(NULL == nsa[slot].nsGroup);
  // Taken over unstepped, so ids already in use for the group go on matching.
  nsa[slot].incarnationNumber = gid.groupIncarnation;
  nsa[slot].nsGroup = nsGroup;
  return 0;
}

int NsAnchor::ReleaseGroupId(GroupId token) {
  GS_TRACE_BLOCK("NsAnchor::ReleaseGroupId");
  // The range tests come first because the later ones index nsa. An id with an outdated
  // incarnation releases nothing, so it cannot free the slot under a newer entry.
  bool holds = !token.IsNotSet() && token.groupNum != 0 && token.groupNum <= max &&
               nsa[token.groupNum - 1u].nsGroup && nsa[token.groupNum - 1u].incarnationNumber == token.groupIncarnation;
  if (!holds) {
    GS_TRACE(TRACE_ERROR) << "bad token " << token << endl;
    return -1;
  }
  GroupId tgid = nsa[token.groupNum - 1u].nsGroup->GetGroupId();
  HA_ASSERT(token == tgid);
  nsa[token.groupNum - 1u].nsGroup = nullptr;
  return 0;
}

NsGroup* NsAnchor::Locate(const char* name) {
  GS_TRACE_BLOCK("NsAnchor::Locate name");
  for (unsigned int i = 0; i < max; ++i)
    if (nsa[i].nsGroup && std::strcmp(nsa[i].nsGroup->GetName(), name) == 0) return nsa[i].nsGroup;
  return nullptr;
}

NsGroup* NsAnchor::Locate(GroupId token, ELocateErrorFlag flag) {
  GS_TRACE_BLOCK("NsAnchor::Locate gid");
  bool ordinary = !token.IsNotSet() && token.groupNum != 0;
  if (ordinary && token.groupNum <= max) {
    const NsAnchorElement& e = nsa[token.groupNum - 1u];
    if (e.nsGroup && e.incarnationNumber == token.groupIncarnation) {
      GroupId tgid = e.nsGroup->GetGroupId();
      HA_ASSERT(token == tgid);
      return e.nsGroup;
    }
  }
  // With kHighGroupIdOK a set, nonzero id without a match is a quiet miss, even within the table;
  // group 0 and an unset id are still traced.
  if (flag == kHighGroupIdOK && ordinary) return nullptr;
  _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << "invalid token: " << token << " max = " << max
               << " gid = " << (ordinary ? token.groupNum - 1 : -1) << " flag = " << flag;
  if (ordinary && token.groupNum <= max) {
    const NsAnchorElement& e = nsa[token.groupNum - 1u];
    _traceStream << " nsa[gid].incarnationNumber = " << e.incarnationNumber << " nsa[gid].nsGroup = "
                 << static_cast<const void*>(e.nsGroup);
  }
  _traceStream << endl;
  return nullptr;
}

NsGroup* NsAnchor::Locate(unsigned short groupNum) {
  if (groupNum == 0 || groupNum > max) return nullptr;
  return nsa[groupNum - 1u].nsGroup;
}

// Pass the entry's own groupId, not a copy: otherwise the slot moves on alone and the asserts in
// Locate and ReleaseGroupId no longer hold.
void NsAnchor::IncrementGroupIncarnationNumber(GroupId& groupId) {
  HA_ASSERT(groupId.groupNum <= max);
  HA_ASSERT(groupId.groupNum != 0);
  ++nsa[groupId.groupNum - 1u].incarnationNumber;
  groupId.groupIncarnation = nsa[groupId.groupNum - 1u].incarnationNumber;
}

// Takes back a step no lookup used: NsGroup::Delete goes from 5 to 6, finds no taker and returns
// to 5, so the next new group on this number gets 6.
void NsAnchor::DecrementGroupIncarnationNumber(GroupId& groupId) {
  HA_ASSERT(groupId.groupNum <= max);
  HA_ASSERT(groupId.groupNum != 0);
  --nsa[groupId.groupNum - 1u].incarnationNumber;
  groupId.groupIncarnation = nsa[groupId.groupNum - 1u].incarnationNumber;
}

SequenceNum NsAnchor::SlotIncarnation(unsigned int groupNum) const {
  if (groupNum == 0 || groupNum > max) return SequenceNum();
  return nsa[groupNum - 1u].incarnationNumber;
}

void NsAnchor::Delete(NodeNum node) {
  GS_TRACE_BLOCK("NsAnchor::Delete");
  // An entry may delete itself during its Delete: read every slot afresh.
  for (unsigned int i = 0; i < max; ++i)
    if (NsGroup* g = nsa[i].nsGroup) g->Delete(node, NsGroup::kDeleteQueuedRequests);
}

std::vector<NsGroup*> NsAnchor::Entries() const {
  std::vector<NsGroup*> out;
  for (unsigned int i = 0; i < max; ++i)
    if (nsa[i].nsGroup) out.push_back(nsa[i].nsGroup);
  return out;
}

void NsAnchor::Display() {
  GS_TRACE_BLOCK("NsAnchor::Display");
  std::vector<NsGroup*> entries = Entries();
  if (entries.empty()) {
    GS_TRACE(TRACE_FYI) << getmsg_peer_grp_peergrpd(55) << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << getmsg_peer_grp_peergrpd(56) << endl;
  for (NsGroup* g : entries) g->Display();
}

void NsAnchor::Reset() {
  // Entries go before the slots, because each destructor releases its number through nsa.
  for (NsGroup* g : Entries()) delete g;
  nsa.clear();
  max = 0;
}

TraceStream& operator<<(TraceStream& ts, NsAnchor::ELocateErrorFlag f) {
  switch (f) {
    case NsAnchor::kReportAllErrors:
      return ts << "kReportAllErrors";
    case NsAnchor::kHighGroupIdOK:
      return ts << "kHighGroupIdOK";
  }
  return ts << "Unknown(" << static_cast<int>(f) << ")";
}
