// The control object's start-up and its group displays, over the group
// layer's registry.
#include <memory>
#include <utility>
#include <vector>

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/client/supp_message.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/client/client_notice.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/protocol/supp_container.h"

int SSuppControl::InitSSuppControl() {
  if (fgExists) {
    GS_TRACE(TRACE_ERROR) << "ERROR: Creating additional SuppControl object!" << endl;
    return -1;
  }
  gSSuppControl = new SSuppControl();
  UpperLayers::SetClientLayer(gSSuppControl);
  new SGroupHostMbr();
  providerIdSerialCounter =
      SerialSeed(gMyNodeId.getNodeNum(), gMyNodeId.getIncarnation().GetValue());
  GS_TRACE(TRACE_FYI) << "Provider serial counter initialized to [" << providerIdSerialCounter << "]" << endl;
  return 0;
}

void CompleteMasterWaitingProtocol() {
  if (SGroupHostMbr::HostMbrGroup) SGroupHostMbr::HostMbrGroup->CompleteTheMasterWaitingProtocol();
}

SGroup* SSuppControl::FindGroup(const SGroupName& name) const { return SGroupRegistry::FindGroup(name); }
int SSuppControl::NumberGroups() const { return SGroupRegistry::NumberOfGroups(); }

namespace {

bool givenName(const void* gName, int nameLen, SGroupName& out) {
  if (!gName || nameLen <= 1) return false;
  out = SGroupName(static_cast<const char*>(gName), static_cast<unsigned>(nameLen));
  return true;
}

const char* yesNo(Boolean b) { return b ? "yes" : "no"; }

// The registered records with their slots, slot 0 to the highest one used.
std::vector<std::pair<int, SGroup*>> slotted() {
  std::vector<std::pair<int, SGroup*>> out;
  for (int slot = 0; slot <= SGroupRegistry::HighestGroupSlot(); ++slot)
    if (SGroup* g = SGroupRegistry::GroupAt(slot)) out.emplace_back(slot, g);
  return out;
}

class LevelKeeper {
 public:
  LevelKeeper() { _traceStream >> saved; }
  ~LevelKeeper() { _traceStream << saved; }
 private:
  TraceLevel saved;
};

}  // namespace

void SSuppControl::DisplayGroupsRequest(short detail, const void* gName, int nameLen) {
  LevelKeeper keep;
  WriteGrData(_traceStream << HA_POS << TraceLevel(TRACE_FYI)) << endl;
  SGroupName name;
  if (givenName(gName, nameLen, name)) {
    SGroup* g = FindGroup(name);
    TraceStream& ts = _traceStream << HA_POS << TraceLevel(TRACE_FYI);
    if (!g) {
      ts << "No data found for group named: " << name.GetStrValue() << endl;
      return;
    }
    if (detail == 1) {
      g->WriteData(ts);
    } else {
      g->WriteName(ts);
      ts << " ";
      g->WriteGroupState(ts);
      g->WriteMembersCondensed(ts, 9);
    }
    ts << endl;
    return;
  }
  bool summary = detail == 2 && NumberGroups() > 49;
  if (summary)
    _traceStream << HA_POS << TraceLevel(TRACE_FYI)
                 << "\nMember summary.  Group [slot/name/Inserted?/Primed?/source?/target?/counts[providers/local "
                    "providers/local subscribers]]\n";
  for (auto [slot, g] : slotted()) {
    TraceStream& ts = _traceStream << HA_POS << TraceLevel(TRACE_FYI);
    if (summary)
      ts << "[" << slot << "/";
    else
      ts << "Group slot # [" << slot << "] ";
    if (detail == 1) {
      ts << "--------------------------------------------------\n";
      g->WriteData(ts);
      ts << endl;
    } else if (summary) {
      g->WriteName(ts);
      ts << "/" << yesNo(g->AreWeInserted()) << "/" << yesNo(g->AreWePrimed()) << "/" << yesNo(g->MeBeSourceGroup())
         << "/" << yesNo(g->MeBeTargetGroup()) << "/[" << g->NumProviders() << "/" << g->NumLocalProviders() << "/"
         << g->NumLocalSubscribers() << "]]\n";
    } else {
      g->WriteName(ts);
      ts << " source[" << yesNo(g->MeBeSourceGroup()) << "]" << " target[" << yesNo(g->MeBeTargetGroup()) << "] ";
      g->WriteGroupState(ts);
      g->WriteMembersCondensed(ts, 9);
      ts << endl;
    }
  }
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << endl;
}

void SSuppControl::DisplayGroupMemberships() {
  for (const auto& entry : slotted()) {
    SGroup* g = entry.second;
    if (g->NumProviders() < 1) continue;
    TraceStream& ts = _traceStream << HA_POS << TraceLevel(TRACE_FYI | 0x800) << "Group[";
    g->WriteName(ts);
    ts << ",GL=" << g->GetGLNodeNumber() << "] has " << g->NumProviders() << " providers, Current members are:";
    g->WriteGroupMembersShortened(ts);
    ts << endl;
  }
}

void SSuppControl::DisplayVotingRequest(short detail, const void* gName, int nameLen) {
  LevelKeeper keep;
  WriteGrData(_traceStream << HA_POS << TraceLevel(TRACE_FYI)) << endl;
  SGroupName name;
  bool named = givenName(gName, nameLen, name);
  auto one = [&](SGroup* g, int slot) {
    TraceStream& ts = _traceStream << HA_POS << TraceLevel(TRACE_FYI);
    if (!named) ts << formatmsg_peer_grp_peergrpd(18, slot);
    // The group's own name, not its attributes: a group that only has
    // subscribers has none yet.
    String shown = named ? name.GetStrValue() : g->GetNameStr();
    ts << formatmsg_peer_grp_peergrpd(19, shown.getText() ? shown.getText() : "");
    int gl = g->GetGLNodeNumber();
    if (gl < 0)
      ts << getmsg_peer_grp_peergrpd(21);
    else
      ts << formatmsg_peer_grp_peergrpd(20, gl);
    ts << getmsg_peer_grp_peergrpd(17) << endl;
    TraceStream& vs = _traceStream << HA_POS << TraceLevel(TRACE_FYI);
    g->WriteVotingData(detail, vs);
    vs << (named ? "" : "--------------------------------------------------\n") << endl;
  };
  if (named) {
    SGroup* g = FindGroup(name);
    if (!g) {
      _traceStream << HA_POS << TraceLevel(TRACE_FYI)
                   << formatmsg_peer_grp_peergrpd(15, name.GetStrValue().getText()) << endl;
      return;
    }
    one(g, 0);
    return;
  }
  for (auto [slot, g] : slotted()) one(g, slot);
}

void SSuppControl::DisplayCanonicalVotingRequest(short detail, const void* gName, int nameLen) {
  LevelKeeper keep;
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "Number of groups: " << NumberGroups() << endl;
  SGroupName name;
  bool named = givenName(gName, nameLen, name);
  auto one = [&](SGroup* g, int slot) {
    if (!named) _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "Group Slot #: " << slot << endl;
    // The bare name: WriteName would add its own "Group name [...]" label.
    _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "Group Name: "
                 << (named ? name.GetStrValue() : g->GetNameStr()) << endl;
    int gl = g->GetGLNodeNumber();
    if (gl < 0)
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << " GL Node: unknown" << endl;
    else
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << " GL Node: " << gl << " (I am "
                   << (g->AmIGroupLeader() ? "GL" : "not GL") << ")" << endl;
    TraceStream& vs = _traceStream << HA_POS << TraceLevel(TRACE_FYI);
    g->WriteCanonicalVotingData(detail, vs);
    vs << (named ? "" : "--------------------------------------------------\n") << endl;
  };
  if (named) {
    SGroup* g = FindGroup(name);
    if (!g) {
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "No data found for group: " << name.GetStrValue() << endl;
      return;
    }
    one(g, 0);
    return;
  }
  for (auto [slot, g] : slotted()) one(g, slot);
}

void SSuppControl::DisplayObjectCounts() {
  LevelKeeper keep;
  struct Line {
    const char* label;
    std::int32_t made, gone;
    bool endLine;
  };
  const Line lines[] = {
      {"Client protocols ([constructed]/[destructed]):\n", -1, -1, false},
      {"Virtual protocols (SVProtocol) ...... [", SVProtocol::numberOfSVProtocolsConstructed, SVProtocol::numberOfSVProtocolsDestructed, false},
      {" Joins (SJoinProtocol) .............. [", numberOfSJoinProtocolsConstructed, numberOfSJoinProtocolsDestructed, false},
      {" Failures (SFailureProtocol) ........ [", numberOfSFailureProtocolsConstructed, numberOfSFailureProtocolsDestructed, false},
      {" State changes (SStateProtocol) ..... [", numberOfSStateProtocolsConstructed, numberOfSStateProtocolsDestructed, false},
      {" Provider bcast msg (SPBMProtocol) .. [", numberOfSPBMProtocolsConstructed, numberOfSPBMProtocolsDestructed, false},
      {" Voluntary leaves (SLeaveProtocol) .. [", numberOfSLeaveProtocolsConstructed, numberOfSLeaveProtocolsDestructed, false},
      {" Expels (SExpelProtocol) ............ [", numberOfSExpelProtocolsConstructed, numberOfSExpelProtocolsDestructed, false},
      {" Change Attributes (SChangeAttrProtocol) [", numberOfSChangeAttrProtocolsConstructed, numberOfSChangeAttrProtocolsDestructed, false},
      {" Reflection (SReflectionProtocol) ... [", numberOfSReflectionProtocolsConstructed, numberOfSReflectionProtocolsDestructed, false},
      {" Subscription (SSubscribeProtocol) .. [", numberOfSSubscribeProtocolsConstructed, numberOfSSubscribeProtocolsDestructed, true},
      {" Announcement (SAnnouncementProtocol) [", numberOfSAnnouncementProtocolsConstructed, numberOfSAnnouncementProtocolsDestructed, true},
      {"Other client layer objects ([constructed]/[destructed]):\n", -1, -1, false},
      {"Group attributes (SGroupAttributes) . [", SGroupAttributes::numberOfAttributesConstructed, SGroupAttributes::numberOfAttributesDestructed, false},
      {"Client \"Names\" (STSuppNames) ........ [", STSuppNames::numberOfSTSuppNamesConstructed, STSuppNames::numberOfSTSuppNamesDestructed, false},
      {" State values (SStateValue) ......... [", SStateValue::numberOfStateValuesConstructed, SStateValue::numberOfStateValuesDestructed, false},
      {" Provider msgs (SProviderMessage) ... [", SProviderMessage::numberOfProvMsgsConstructed, SProviderMessage::numberOfProvMsgsDestructed, false},
      {" Group names (SGroupName) ........... [", SGroupName::numberOfGroupNamesConstructed, SGroupName::numberOfGroupNamesDestructed, false},
      {" Member names (SMemberName) ......... [", SMemberName::numberOfMemberNamesConstructed, SMemberName::numberOfMemberNamesDestructed, true},
      {"Messages from clients (SSuppMessage)  [", SSuppMessage::numberOfSSuppMessagesConstructed, SSuppMessage::numberOfSSuppMessagesDestructed, true},
      {"Client Msg containers (SSuppContainer)[", SSuppContainer::numberOfSSuppContainersConstructed, SSuppContainer::numberOfSSuppContainersDestructed, true},
      {"Client Notifications (SSuppNotice) .. [", SClientNotice::numberOfSSuppNoticesConstructed, SClientNotice::numberOfSSuppNoticesDestructed, true},
      {"Client votes (SVote) ................ [", SVote::numberOfSVotesConstructed, SVote::numberOfSVotesDestructed, true},
      {"Messages from daemons (SDaemonMessage)[", SDaemonMessage::numberOfSDaemonMessagesConstructed, SDaemonMessage::numberOfSDaemonMessagesDestructed, true},
      {"PBS Containers ([constructed]/[destructed]):\n", -1, -1, false},
      {"PB Containers (PBContainer) ......... [", PBContainer::numberOfPBContainersConstructed, PBContainer::numberOfPBContainersDestructed, true},
  };
  TraceStream* ts = &(_traceStream << HA_POS << TraceLevel(TRACE_FYI));
  for (const Line& l : lines) {
    *ts << l.label;
    if (l.made < 0) continue;
    *ts << l.made << "]/[" << l.gone << "]";
    if (l.endLine) {
      *ts << endl;
      ts = &(_traceStream << HA_POS << TraceLevel(TRACE_FYI));
    } else {
      *ts << "\n";
    }
  }
  *ts << endl;
}
