// A group's attributes (latched by the first offer, compared with every
// later one, replaced by an approved change) and its state value.
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"

namespace {
// The flat form must hold a whole record of its level; the callers have
// checked the message, this keeps a short one from being read past.
bool flatFits(std::uint32_t flatLength, unsigned short level) {
  return flatLength >= (level == 1 ? attrwire::kInternal1Size : attrwire::kInternal2Size);
}
}  // namespace

// Flat attributes come in other daemons' messages (join requests, priming,
// membership broadcasts): a record that latched another group's name, or a
// source it cannot have (itself), would answer for a group it is not, or
// wait for itself. A daemon of ours only sends a group's own attributes.
bool SGroup::OfferedAttributesFit(const SGroupAttributes& offered) const {
  if (groupName && !offered.MatchGroupName(*groupName)) return false;
  return !offered.IsSourceGroupGiven() || SourceNameUsable(offered.SourceGroupName());
}

Boolean SGroup::CompareAttributes(SGroupAttributes* offered, String& reason) {
  if (attributes) return attributes->CompareAttributes(*offered, reason);
  attributes = new SGroupAttributes(*offered);
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3) << "Latching attributes in CompareAttributes(*_sGA).\n";
    attributes->WriteData(_traceStream);
  }
  SetupSourceGroup();
  return gkTRUE;
}

Boolean SGroup::CompareAttributes(const void* flat, std::uint32_t flatLength, String& reason, unsigned short level) {
  if (!flatFits(flatLength, level)) {
    reason = "attributes cut short";
    return gkFALSE;
  }
  if (attributes) {
    SGroupAttributes offered(flat, level);
    return attributes->CompareAttributes(offered, reason);
  }
  auto* offered = new SGroupAttributes(flat, level);
  if (!OfferedAttributesFit(*offered)) {
    reason = "attributes of another group, or naming a source group it cannot have";
    delete offered;
    return gkFALSE;
  }
  attributes = offered;
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3) << "Latching attributes in CompareAttributes(*_gAddr, level).\n";
    attributes->WriteData(_traceStream);
  }
  SetupSourceGroup();
  return gkTRUE;
}

Boolean SGroup::AssignAttributesIfNeeded(const void* flat, std::uint32_t flatLength, unsigned short level) {
  if (attributes && numberProviders > 0) return gkFALSE;
  if (!flatFits(flatLength, level)) return gkFALSE;
  auto* offered = new SGroupAttributes(flat, level);
  if (!OfferedAttributesFit(*offered)) {
    GS_TRACE(TRACE_WEIRD) << "Group [" << GetNameStr() << "] does not take offered attributes of group ["
                          << offered->GroupName().GetStrValue() << "] or with a source group it cannot have."
                          << endl;
    delete offered;
    return gkFALSE;
  }
  // The source the old attributes named lets this group go first: left in
  // its target table it would go on casting out this group's providers
  // for another group's members, and point at a record that may go.
  if (sourceGroup) {
    sourceGroup->RemoveTargetGroup(this);
    sourceGroup = nullptr;
    sourceGroupExists = gkFALSE;
  }
  delete attributes;
  attributes = offered;
  if (TRACEABLE(TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG3) << "Latching attributes in AssignAttributesIfNeeded(*_gAddr, level).\n";
    attributes->WriteData(_traceStream);
  }
  SetupSourceGroup();
  return gkTRUE;
}

void SGroup::ReplaceGroupAttributes(SGroupAttributes* newAttr) {
  GS_TRACE(TRACE_FYI) << "Replacing attributes upon request of the providers." << endl;
  if (attributes) {
    if (!attributes->MatchGroupName(*newAttr))
      ha_assert("attributes->MatchGroupName(*_newAttr)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    if (!attributes->MatchSourceGroupName(*newAttr))
      ha_assert("attributes->MatchSourceGroupName(*_newAttr)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  delete attributes;
  attributes = newAttr;
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI);
    attributes->WriteData(_traceStream);
  }
}

void SGroup::StoreNewStateValue(SStateValue* newState, int tellTargets) {
  if (numberProviders == 0) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Trying to store a new state value, but have no providers." << endl;
    // The caller gave the value up: it goes here.
    delete newState;
    return;
  }
  delete stateValue;
  stateValue = newState;
  if (!tellTargets || numberTargetGroups == 0) return;
  auto maker = GetGroupProtocolMakers().reflection;
  if (!maker) {
    GS_TRACE(TRACE_WEIRD) << "No source-state reflection is built; target groups not told." << endl;
    return;
  }
  for (int i = 0; i < numTargetSlots; ++i)
    if (targetGroups[i]) maker(targetGroups[i], this, cohortProvider, stateValue);
}
