// Directory requests at the name server, and lookup answers at the daemon
// that asked.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_directory.h"
#include "peergrpd/nameserver/ns_lookup_callback.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Explains a failed match by asking the anchor three ways: by full id, by bare group number and by
// name. An update with a known name but a stale id, for instance, shows the id the name has now.
// It only traces, and it ends its own line.
void notFound(const char* name, GroupId token) {
  _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << "group named " << name << " with gid " << token << " not found!";
  NsGroup* byId = gNsAnchor.Locate(token, NsAnchor::kHighGroupIdOK);
  // An unset id is not looked up by number, so byNumber stays null and the trace falls through to
  // "not known" unless the full id matched.
  NsGroup* byNumber = token.IsNotSet() ? nullptr : gNsAnchor.Locate(token.groupNum);
  if (byId)
    _traceStream << " group gid " << token << " is named " << byId->GetName() << ".";
  else if (byNumber)
    _traceStream << " group name " << byNumber->GetName() << " is gid " << byNumber->GetGroupId();
  else
    _traceStream << " group number " << token.groupNum << " not known.";
  if (NsGroup* byName = gNsAnchor.Locate(name))
    _traceStream << " group name " << name << " is gid " << byName->GetGroupId();
  else
    _traceStream << " group name " << name << " not known.";
  _traceStream << endl;
}

// The id finds the entry and the name must then agree, compared by content. A request whose id
// belongs to one group and whose name belongs to another therefore touches neither. On null the
// trace is already written; fUpdate and fDelete turn null into 1.
NsGroup* entryOf(const char* name, GroupId token) {
  NsGroup* e = gNsAnchor.Locate(token, NsAnchor::kReportAllErrors);
  if (e && std::string(e->GetName()) == name) return e;
  notFound(name, token);
  return nullptr;
}

// Finishes the line a handler has left open: weird() starts it, the handler adds its text, and the
// endl is here. Without this call the next trace would run on in the same line.
void dropLine(const NS& ns, NodeId msgDomain) {
  _traceStream << "." << "\n"
               << "My domainId = " << ns.domainId << " msg.domainId = " << msgDomain << " noNS = " << (ns.noNS ? 1 : 0)
               << ", there is " << (ns.noNS ? "no" : "an") << " NS." << endl;
}

void weird() { _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel); }

// The look-up type is another daemon's field: one of none of the three kinds
// is dropped here rather than reaching the look-up's own check, which would
// stop the name server.
bool validLookupType(std::uint32_t t) { return t == kProvider || t == kSubscriber || t == kPersistSubscriber; }

}  // namespace

// The result comes from the entry's own Lookup; this function only finds or creates the entry.
// When it refuses by itself, GL and token are left as the caller set them.
NsGroup::ELookupResult fLookup(const char* name, NodeNum node, ELookup lookupType, NodeNum& GL, GroupId& token) {
  GS_TRACE_BLOCK("fLookup");
  HA_ASSERT((kProvider == lookupType) || (kSubscriber == lookupType) || (kPersistSubscriber == lookupType));
  GS_TRACE(TRACE_FYI) << "fLookup: name: " << name << " node: " << node << " lookup_type: "
                      << (lookupType == kProvider ? "PROVIDER" : "SUBSCRIBER") << endl;
  NsGroup* e = gNsAnchor.Locate(name);
  if (!e) {
    // Only a plain subscriber needs the group to exist. With no entry for the name, kSubscriber
    // gets kBadLookup and the directory stays as it was, while kProvider and kPersistSubscriber
    // create the entry and go on.
    if (lookupType == kSubscriber) {
      GS_TRACE(TRACE_DEBUG) << "Subscriber lookup failed" << endl;
      return NsGroup::kBadLookup;
    }
    e = new NsGroup(name);
    // The constructor cannot return a failure, so a missing group id is the sign of one. The entry
    // is deleted before the refusal, or a nameable group without an id would remain.
    if (!e->HasGroupId()) {
      delete e;
      return NsGroup::kBadLookup;
    }
  }
  return e->Lookup(node, lookupType, GL, token);
}

// The result 1 is decided here, before an entry is touched; other results are the entry's. For a
// remote update GL is the sending node, so a daemon can name only itself.
int fUpdate(const char* name, GroupId token, NodeNum GL, SequenceNum seqno, int force) {
  GS_TRACE_BLOCK("fUpdate");
  GS_TRACE(TRACE_DEBUG) << "name: " << name << " token: " << token << " newGL: " << GL << " seqnum: " << seqno << endl;
  NsGroup* e = entryOf(name, token);
  if (!e) return 1;
  return e->Update(GL, seqno, force);
}

// A node that is not in the entry is traced but does not stop the delete. That check has to come
// first, because the entry may be gone once Delete returns.
int fDelete(const char* name, GroupId token, NodeNum node) {
  GS_TRACE_BLOCK("fDelete");
  GS_TRACE(TRACE_DEBUG) << "name: " << name << " token: " << token << " node: " << node << endl;
  NsGroup* e = entryOf(name, token);
  if (!e) return 1;
  if (!e->Nodes().In(node))
    GS_TRACE(TRACE_WEIRD) << "group: " << name << " token: " << token << " node " << node << " not in IPS!" << endl;
  return e->Delete(node, NsGroup::kDeleteQueuedRequests);
}

// Delivers an answer that could not be given at once. The own node gets a callback object and no
// message; another node gets a kLookupResponse, which its incomingLookupResponse reads.
void nsDeliverQueuedLookupAnswer(const char* name, NodeNum node, ELookup lookupType, NodeNum GL, GroupId gid,
                                 bool ok) {
  if (node == gMyNodeId.nodeNum) {
    // The metagroup takes the answer's id, the Nil id of a refusal too, as
    // an answer from the name server on another node gives it.
    MGGroup* g = MGGroup::lookup(name);
    // The name-server group keeps its token whatever the answer says. A group that is gone is
    // skipped, but the callback is still created with the name.
    if (g && !g->isNSGroup()) g->currentGroupToken = gid;
    new NsLookupResponseCallBack(lookupType, name, gid, GL, ok);
    return;
  }
  std::string n(name);
  // The length depends on the name, so it is worked out before the container is made; allocation,
  // payload length and writer must use the same value.
  std::uint32_t length = nsLookupLength(static_cast<std::uint32_t>(n.size()));
  auto* c = new PBContainer(length);
  c->payloadLength = length;
  NsLookupMsg m;
  m.nsMsgType = NsMsg::kLookupResponse;
  m.lookupType = lookupType;
  m.GL = GL;
  m.gid = ok ? gid : GroupId();
  m.rc = ok ? 1 : 0;
  m.name = n;
  nsWriteLookup(c->PayloadAddr(), length, m, kHostByteOrder);
  c->SetMessageType(kSupplicantMessage);
  pbs_send(gNS.GetNSGroup(), node, c);
  // Gives up the reference held since the container was created here. incomingLookup has no such
  // call, because it replies in a container it did not create.
  c->DecrementReferenceCount();
}

// A request counts only from a live member of this name server's domain:
// another daemon must not fill or empty the directory.
static bool fromDomainMember(NodeNum source) {
  // The number is range-checked before it serves as a lookup key. Failed members are omitted, so a
  // node marked failed is refused like a stranger.
  if (!MGGroupsInNode::ValidNode(source)) return false;
  return MGGroupsInNode::lookup(GroupId::kNsGroupNum, source, MGGroupsInNode::kOmitFailedNodes) != nullptr;
}

// A request ends in one of three ways: dropped with a trace, queued with no reply yet, or answered
// at once with rc 1 or 0.
void NS::incomingLookup(NodeNum source, const NsLookupMsg& msg, PBContainer* c) {
  NodeId msgDomain = c->Domain();
  auto type = static_cast<ELookup>(msg.lookupType);
  GS_TRACE(type == kSubscriber ? TRACE_DEBUG : TRACE_FYI)
      << "from " << source << " " << static_cast<NsMsg::ENsMsgType>(msg.nsMsgType) << " name = " << msg.name
      << " lookupType = " << type << "." << endl;
  // All of these must hold before the directory is touched. The asker is not told of a drop.
  if (!NSrUs() || msgDomain != domainId || !fromDomainMember(source) || !validLookupType(msg.lookupType)) {
    weird();
    _traceStream << " NsIncoming: Ignoring unexpected lookup " << static_cast<NsMsg::ENsMsgType>(msg.nsMsgType) << " name = "
                 << msg.name << " lookupType = " << type << "from " << source;
    dropLine(*this, msgDomain);
    return;
  }
  HA_ASSERT(source != domainId.nodeNum);
  NodeNum GL = msg.GL;
  GroupId gid = msg.gid;
  NsGroup::ELookupResult r = fLookup(msg.name.c_str(), source, type, GL, gid);
  // The received container is not kept for a queued request, which is why the later answer builds
  // a new one.
  if (r == NsGroup::kQueued) {
    GS_TRACE(TRACE_DEBUG) << "Lookup queued. group = " << msg.name << endl;
    return;
  }
  std::uint32_t rc = r == NsGroup::kOKReturnNow ? 1 : 0;
  // GL and gid were passed by reference and may have been changed before the refusal, so the
  // asker's own values are put back.
  if (rc == 0) {
    GL = msg.GL;
    gid = msg.gid;
  }
  GS_TRACE(TRACE_DEBUG) << "setup MGSend. group = " << msg.name << " node = " << source << " lookupType = " << type
                        << " msg.GL = " << GL << " msg.gid = " << gid << " msg.rc = " << rc << endl;
  // The answer goes back in the received container itself.
  nsWriteLookupAnswer(c->PayloadAddr(), GL, gid, rc, kHostByteOrder);
  c->SetMessageType(kSupplicantMessage);
  pbs_send(nsGroup, source, c);
}

// Stores the answered id in the metagroup, then wakes the waiting look-up through
// MGLookupCallback.
void NS::incomingLookupResponse(NodeNum source, const NsLookupMsg& msg, PBContainer* c) {
  NodeId msgDomain = c->Domain();
  auto type = static_cast<ELookup>(msg.lookupType);
  GS_TRACE(type == kSubscriber ? TRACE_DEBUG : TRACE_FYI)
      << "from " << source << " " << static_cast<NsMsg::ENsMsgType>(msg.nsMsgType) << " lookupType = " << type << " GL = " << msg.GL
      << " gid = " << msg.gid << " rc = " << (msg.rc == 1 ? "success" : "failure") << " name = " << msg.name << "."
      << endl;
  // An answer is expected only by a daemon that has a name server and is not one itself, and only
  // from that name server's node.
  if (noNS || NSrUs() || msgDomain != domainId || source != GetNS()) {
    weird();
    _traceStream << " NsIncoming: Ignoring unexpected LookupResponse " << static_cast<NsMsg::ENsMsgType>(msg.nsMsgType)
                 << " name = " << msg.name << " lookupType = " << type << " GL = " << msg.GL << " gid = " << msg.gid
                 << " rc = " << msg.rc << "from " << source;
    dropLine(*this, msgDomain);
    return;
  }
  MGGroup* group = MGGroup::lookup(msg.name.c_str());
  // A response naming the name-server group is another daemon's claim: it
  // must not set that group's token, so it is dropped as a gone group is.
  if (!group || group->isNSGroup()) {
    weird();
    _traceStream << " Got " << (msg.rc == 1 ? "successful" : "failed") << " LookupResponse for group " << msg.name
                 << ", but the group no longer exists!  Ignoring." << endl;
    return;
  }
  // A group id no directory slot can hold (the name server's own number, one
  // past the slot table, an absent incarnation) would be taken as this
  // group's: the metagroup layer would register and broadcast under it.
  // The waiting look-up is answered as failed instead, so the join or
  // subscription behind it hears of the failure rather than waiting forever.
  if (msg.rc == 1 && !NsAnchor::ValidDumpedGroupId(msg.gid)) {
    GS_TRACE(TRACE_ERROR) << "Ignoring a LookupResponse for " << msg.name << " with group id " << msg.gid << endl;
    MGLookupCallback(group, msg.GL, 0);
    return;
  }
  // A changed id is traced, not refused: the name server's answer replaces the old one.
  if (!group->currentGroupToken.IsNotSet() && group->currentGroupToken != msg.gid) {
    weird();
    _traceStream << "New groupId for " << msg.name << " is " << msg.gid << " old groupId was "
                 << group->currentGroupToken << endl;
  }
  // Set before the callback, so that whatever runs from it already sees the answered id. A refusal
  // gets here too, since rc 0 skips the id check above.
  group->currentGroupToken = msg.gid;
  MGLookupCallback(group, msg.GL, msg.rc == 1);
}

// The sender becomes the group's GL in the entry. The result of fUpdate is not used, so a mismatch
// shows only in the trace.
void NS::incomingUpdate(NodeNum source, const NsUpdateMsg& msg, PBContainer* c) {
  NodeId msgDomain = c->Domain();
  GS_TRACE(TRACE_FYI) << "from " << source << " Update " << " gid = " << msg.gid << " seqNum = " << msg.seqNum
                      << " name = " << msg.name << "." << endl;
  if (!NSrUs() || msgDomain != domainId || !fromDomainMember(source)) {
    weird();
    _traceStream << " NsIncoming: Ignoring unexpected Update " << "from " << source << " group name = " << msg.name
                 << " gid = " << msg.gid << " seqNum = " << msg.seqNum;
    dropLine(*this, msgDomain);
    return;
  }
  HA_ASSERT(source != domainId.nodeNum);
  fUpdate(msg.name.c_str(), msg.gid, source, msg.seqNum, 0);
}

void NS::incomingDeleteRequest(NodeNum source, const NsDeleteMsg& msg, PBContainer* c) {
  NodeId msgDomain = c->Domain();
  GS_TRACE(TRACE_FYI) << "from " << source << " Delete " << " gid = " << msg.gid << " name = " << msg.name << "."
                      << endl;
  if (!NSrUs() || msgDomain != domainId || !fromDomainMember(source)) {
    weird();
    _traceStream << " NsIncoming: Ignoring unexpected Delete " << "from " << source << " group name = " << msg.name
                 << " gid = " << msg.gid;
    dropLine(*this, msgDomain);
    return;
  }
  HA_ASSERT(source != domainId.nodeNum);
  // The node removed is the sender itself; the message has no say in which node leaves.
  fDelete(msg.name.c_str(), msg.gid, source);
}
