/*
 * Answers the metagroup layer's lookups from an in-memory directory. A lookup of a listed name
 * queues an AnswerJob, while one of an unlisted name is parked in waiting_ until SetEntry or
 * SetFailure supplies the entry. Start builds the groups and the domain, then goes through Attach,
 * which resets the state and registers the callbacks; these reach the one instance through Get().
 */
#include "ns_stand_in.h"

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_failover.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/runtime/delayed_job.h"

namespace mgtest {

namespace {

// The name server answers later, never inside the lookup call.
class AnswerJob : public DelayedJob {
 public:
  // Keeps the serial instead of the pointer, because the group may be gone when the job runs; main
  // then finds no group and drops the answer.
  AnswerJob(MGGroup* g, int gl, bool ok)
      : DelayedJob("NsStandInAnswer", 0, 0, 0), serial_(g->Serial()), gl_(gl), ok_(ok) {}
  void main() override {
    if (MGGroup* g = MGGroup::FromSerial(serial_)) MGLookupCallback(g, static_cast<unsigned short>(gl_), ok_);
  }

 private:
  std::uint64_t serial_;
  int gl_;
  bool ok_;
};

const char* kindName(ELookup k) {
  switch (k) {
    case kProvider: return "provider";
    case kSubscriber: return "subscriber";
    case kPersistSubscriber: return "persist";
    default: return "none";
  }
}

}  // namespace

NameServerStandIn& NameServerStandIn::Get() {
  static NameServerStandIn* ns = new NameServerStandIn();
  return *ns;
}

void NameServerStandIn::record(const std::string& line) {
  if (log) log(line);
}

void NameServerStandIn::Start(int myNode, const std::vector<int>& members) {
  gMyNodeId = NodeId(static_cast<NodeNum>(myNode), SequenceNum(1));
  MGGroup::initialize();
  grovel_ = new MGGroup(" theGROVELgroup");
  // Both groups made here have group number 0 and differ only in incarnation: 0 for this one, 1
  // for the name-server group.
  grovel_->currentGroupToken = GroupId(0, SequenceNum(0));
  pbs_init(grovel_);
  MGGroup* ns = new MGGroup("ZtheNameServerXY");
  ns->currentGroupToken = GroupId(0, SequenceNum(1));
  for (int n : members) {
    auto* rec = new MGNodeInfo(NodeId(static_cast<NodeNum>(n), SequenceNum(1)));
    rec->groupBackPointer = ns;
    rec->removeOnAbort = 0;
    MGGroupsInNode::append(rec, false);
  }
  ns->nodeInfoList.pbsKnowsAboutThisList = true;
  ns->MGData.justCreated = 0;
  ns->MGData.resendLookupOnGLFailure = 0;
  // members must not be empty, since its first element names the domain.
  domain_ = NodeId(static_cast<NodeNum>(members.front()), SequenceNum(1));
  pbs_form_domain(ns, domain_);
  // With members {1, 2, 3}, node 1 skips this block; nodes 2 and 3 give up the leader flag and
  // both water marks after forming the domain with the same call.
  if (members.front() != myNode) {
    ns->weAreTheGL = false;
    ns->highWaterMark.makeAbsent();
    ns->lowWaterMark.makeAbsent();
  }
  Attach(ns);
}

void NameServerStandIn::Attach(MGGroup* nsGroup) {
  // A daemon that starts knows no groups yet and has asked nothing.
  directory_.clear();
  waiting_.clear();
  lookups = 0;
  updates = 0;
  ns_ = nsGroup;
  domain_ = nsGroup->currentDomainId;
  MGLayerStart();
  registerCalls();
}

void NameServerStandIn::registerCalls() {
  MGNameServerCalls calls;
  calls.Lookup = lookup;
  calls.Update = update;
  calls.Delete = remove;
  calls.Incoming = incoming;
  calls.Sent = [] { Get().record("sent"); };
  calls.Ack = [] { Get().record("ack"); };
  calls.Nack = [] { Get().record("nack"); };
  calls.Recovered = [] { Get().record("recovered"); };
  MGRegisterNameServerCalls(calls);
}

void NameServerStandIn::lookup(MGGroup* group, ELookup kind) {
  NameServerStandIn& self = Get();
  ++self.lookups;
  std::string name = group->name.getText();
  self.record("lookup " + name + " " + kindName(kind));
  // A failure entry counts as present too, so it is answered at once with ok false.
  if (self.directory_.count(name)) {
    self.answer(group);
    return;
  }
  // A multimap, so several groups waiting under one name are all kept.
  self.waiting_.emplace(name, group->Serial());
}

void NameServerStandIn::update(MGGroup* group) {
  ++Get().updates;
  Get().record(std::string("update ") + group->name.getText());
}

void NameServerStandIn::remove(MGGroup* group) { Get().record(std::string("delete ") + group->name.getText()); }

void NameServerStandIn::incoming(unsigned short source, PBContainer*) {
  Get().record("incoming " + std::to_string(source));
}

void NameServerStandIn::answer(MGGroup* group) {
  // operator[] would insert a default entry for an unlisted name; the three callers make sure the
  // name is there first.
  const Entry& e = directory_[group->name.getText()];
  if (e.fail) {
    new AnswerJob(group, 0, false);
    return;
  }
  // The group number is set right away, but the leader arrives only with the job. A failed lookup
  // leaves the token untouched.
  group->currentGroupToken = GroupId(static_cast<GroupNum>(e.groupNum), SequenceNum(1));
  new AnswerJob(group, e.gl, true);
}

void NameServerStandIn::SetEntry(const std::string& name, int groupNum, int gl) {
  Entry e;
  e.groupNum = groupNum;
  e.gl = gl;
  directory_[name] = e;
  // The entry is already stored, because answer reads it back. The serials are copied out first,
  // since the erase invalidates the range; two groups waiting for "a" thus get one job each.
  auto range = waiting_.equal_range(name);
  std::vector<std::uint64_t> serials;
  for (auto it = range.first; it != range.second; ++it) serials.push_back(it->second);
  waiting_.erase(name);
  for (std::uint64_t s : serials)
    if (MGGroup* g = MGGroup::FromSerial(s)) answer(g);
}

void NameServerStandIn::SetFailure(const std::string& name) {
  Entry e;
  e.fail = true;
  directory_[name] = e;
  // Same hand-over as in SetEntry, but every waiting group gets leader 0 and ok false.
  auto range = waiting_.equal_range(name);
  std::vector<std::uint64_t> serials;
  for (auto it = range.first; it != range.second; ++it) serials.push_back(it->second);
  waiting_.erase(name);
  for (std::uint64_t s : serials)
    if (MGGroup* g = MGGroup::FromSerial(s)) answer(g);
}

// An answer already queued still arrives, since its job carries its own copy of the leader.
void NameServerStandIn::ClearEntry(const std::string& name) { directory_.erase(name); }

void NameServerStandIn::NodeDown(int n) {
  // Tested on the full value, before the casts to 16 bits below would turn 65537 into 1.
  if (!MGGroupsInNode::ValidNode(static_cast<unsigned int>(n))) return;
  if (MGNodeInfo* rec = MGGroupsInNode::lookup(GroupId::kNsGroupNum, static_cast<unsigned short>(n),
                                               MGGroupsInNode::kDontOmitFailedNodes))
    rec->nodeStatus = MGNodeInfo::kPresumedDown;
  // A dead leader is no answer: lookups of its groups wait for a new entry.
  for (auto it = directory_.begin(); it != directory_.end();)
    it = (!it->second.fail && it->second.gl == n) ? directory_.erase(it) : std::next(it);
  // Comes after the pruning above, so a lookup made during crash processing for a group that n led
  // is parked instead of being answered with n.
  MGDealWithCrashedNode(static_cast<unsigned short>(n));
  // The stand-in runs no protocol on its own group.
  if (ns_) {
    ns_->deletionList.remove(static_cast<NodeNum>(n));
    ns_->MGData.inRecovery = 0;
  }
}

void NameServerStandIn::ChangeDomain(NodeId newDomain) {
  NodeId old = domain_;
  // Both layers are given the old and new ids before the cleanup, which is told only the new one.
  // The directory and the parked lookups carry over unchanged.
  pbs_new_domain_ID(old, newDomain, nullptr);
  MGChangeDomainId(old, newDomain);
  pbs_cleanup_domain_IDs(newDomain);
  domain_ = newDomain;
}

}  // namespace mgtest
