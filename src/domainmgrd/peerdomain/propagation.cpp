/*
 * Learns which version of a domain's configuration its nodes hold and acts on the outcome. A table
 * with one row per node is filled from the local configuration; a single driver thread pings the
 * rows' addresses, hands reachable rows to session threads and evaluates the table after each
 * pass. A row's state carries it from one thread to the next, while the session threads change
 * versions, flags and addresses under the Propagation's lock. When the driver ends it joins the
 * session threads, may fetch a newer configuration and may start, stop or remove the domain. The
 * answering side replies to the same request from the table or the configuration, and may start a
 * propagation here too.
 */
#include "domainmgrd/peerdomain/propagation.h"

#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "domainmgrd/change/config_info.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/config_fetch.h"
#include "domainmgrd/peerdomain/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_rccp.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/ping/ping_collection.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Bounds the exchanges under way at once; a reachable row that finds no free slot keeps its state
// and is tried again on a later visit.
constexpr int kMaxPerNodeThreads = 32;

// One node's PropagateConfig exchange over its own session.
class RemotePropagationThread : public norq_base::CRunnable, public TAVACClassActionCallbackV1 {
 public:
  RemotePropagationThread() : norq_base::CRunnable(0, 0, 1, 1) {}
  // The running thread uses this object and its session, so the object waits for it before it
  // goes.
  ~RemotePropagationThread() override {
    if (getRunning()) join();
  }
  // Called only on a new slot or one whose thread was joined. A slot serves one row after another,
  // so the cancel flag is cleared here; `index` is the position of the address that answered the
  // ping.
  void setParms(Propagation* p, PropagTableEntry* row, int index) {
    propag_ = p;
    row_ = row;
    index_ = index;
    cancelled_ = false;
  }
  // The flag is set under the lock that run() holds when it publishes its session: either run()
  // sees the flag first, or the session is found here and ended.
  void setCancel() {
    std::lock_guard<std::mutex> g(mu_);
    cancelled_ = true;
    if (session_) session_->endSession();
  }
  int handleCallback(TAVACResponseBaseV1* response) override;

 protected:
  void run(void*) override;

 private:
  // Once the exchange is cancelled its errors are dropped, since they would tell about the cancel
  // and not about the node.
  void record(const cu_error_t* err) {
    if (!cancelled_.load() && propag_) propag_->addError(propag_->getRcp()->getName(), row_->nodeId, err);
  }
  Propagation* propag_ = nullptr;
  PropagTableEntry* row_ = nullptr;
  int index_ = 0;
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  // Points to the session local to run(), and only while a request is under way; guarded by mu_.
  TAVACSessionV1* session_ = nullptr;
  std::string addr_;
  // Set by handleCallback and read by run() after the request, to tell it that the exchange is
  // worth repeating without IP authentication.
  bool ip_auth_failed_ = false;
  bool newer_ = false;  // the answer in hand brought a newer version
  unsigned options_ = 0;
};

void RemotePropagationThread::run(void*) {
  if (cancelled_.load() || index_ < 0 || static_cast<std::size_t>(index_) >= row_->addrs.size()) return;
  addr_ = row_->addrs[static_cast<std::size_t>(index_)];
  std::uint32_t q = propag_->getStartQuorumType();
  options_ = MC_SESSION_OPTS_IP_AUTHENTICATION | MC_SESSION_OPTS_LOCAL_SCOPE;
  int attempts = 10;
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<TAVACSessionV1> s;
    try {
      s = std::make_unique<TAVACSessionV1>(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, addr_.c_str(), 0u,
                                           static_cast<mc_session_opts_t>(options_));
    } catch (const TAVACOperErrorV1& e) {
      int c = e.getCode();
      // Ten failures with code 2 are allowed: the first nine each wait 20 ms, about 180 ms in all,
      // and the tenth leaves the row for a later retry.
      if (c == 2 && --attempts > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // The option bit is cleared before the next round, so this way is taken once at most; the
      // same code without the bit ends the row with an error.
      if ((c == 39 || c == 51) && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
        options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
        continue;
      }
      if (c == 2) {
        // The time, half a second ahead in microseconds, is stored before the state, because the
        // driver looks at it as soon as it sees PROPAG_RETRY.
        row_->retryTime = Propagation::getTime() + 500000;
        row_->state = PROPAG_RETRY;
      } else {
        cu_error_t* err = e.copyError();
        if (q == 0) record(err);
        cu_rel_error_1(err);
        row_->state = PROPAG_FINISHED;
      }
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      // A cancel that came while the session was being opened found no session to end, so the flag
      // is checked again before the session is published.
      if (cancelled_.load()) return;
      session_ = s.get();
    }
    bool again = false;
    try {
      ValueBlock b;
      // The nine values are read by position in decodePropagRequest: the kind at 0, the domain
      // name at 1, up to the quorum type at 8. Their order, types and count must change on both
      // sides together.
      TAVACInvokeClassActionRequestV1 req(
          "ZEQ.PeerDomain", "PropagateConfig", nullptr, 0, 9u, KZ_UINT32, 1u, KZ_CHAR_PTR,
          b.text(propag_->getRcp()->getName()), KZ_UINT32, propag_->getStartTime(), KZ_UINT64,
          static_cast<long long>(propag_->getLatestVersion()), KZ_UINT32, propag_->getOperation(), KZ_UINT32,
          propag_->shouldPropagate() ? 1u : 0u, KZ_UINT32, propag_->getTimeLimit(), KZ_UINT32,
          propag_->getEndCriteria(), KZ_UINT32, q);
      ip_auth_failed_ = false;
      newer_ = false;
      s->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
      if (!req.failed()) {
        // Here the request itself went through and the refusal came inside the answer, so only the
        // callback's flag tells of it.
        if ((options_ & MC_SESSION_OPTS_IP_AUTHENTICATION) && ip_auth_failed_) {
          options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
          again = true;
        }
      } else {
        int c = req.getErrorCode();
        // These failures send the row back to be pinged again; retryTime is not moved, so they add
        // no wait of their own.
        if (c == 3 || c == 4 || c == 10 || c == 11 || c == 19) {
          row_->state = PROPAG_RETRY;
        } else if (c == 0x40010 && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
          options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
          again = true;
        } else {
          if (q == 0) record(req.getError());
          row_->state = PROPAG_FINISHED;
        }
      }
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      if (q == 0) record(err);
      cu_rel_error_1(err);
      row_->state = PROPAG_FINISHED;
    }
    {
      // The pointer is cleared before the session is destroyed at the end of the round; otherwise
      // setCancel could end a session that no longer exists.
      std::lock_guard<std::mutex> g(mu_);
      session_ = nullptr;
    }
    if (!again) return;
  }
  row_->state = PROPAG_FINISHED;
}

// Handles one element of the answer and leaves in the row's state what the driver is to do next.
// The lock is taken by hand here, so each way out after lock() has to release it.
int RemotePropagationThread::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  const char* fn = "PropagateInfo::handleCallback";
  if (r->mc_error.mc_errnum != 0) {
    std::uint32_t e = r->mc_error.mc_errnum;
    if (e == 0x4000a) {
      row_->state = PROPAG_RETRY;
    } else if (e == 6) {
      propag_->lock();
      // The marker takes the place of a version: the evaluation then counts the node as heard
      // from, but never takes the marker for the newest version.
      row_->configVersion = PROPAG_VERSION_UNSUPPORTED;
      propag_->unlock();
      row_->state = PROPAG_FINISHED;
    } else if (e == 0x40010 && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
      // The state stays PROPAG_IN_PROGRESS, so the driver leaves the row alone while run() repeats
      // the exchange.
      ip_auth_failed_ = true;
    } else {
      cu_error_t* err = pkg_error(15, 24, fn, addr_.c_str(), r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
      propag_->addError(propag_->getRcp()->getName(), row_->nodeId, err);
      cu_rel_error_1(err);
      row_->state = PROPAG_FINISHED;
    }
    return 0;
  }
  PropagAnswer a = decodePropagAnswer(r->mc_count ? r->mc_data : nullptr);
  if (a.kind == PropagAnswer::kIgnored) {
    row_->state = PROPAG_FINISHED;
    return 0;
  }
  if (a.kind == PropagAnswer::kMalformed) {
    cu_error_t* err = pkg_error(15, 25, fn, addr_.c_str());
    propag_->addError(propag_->getRcp()->getName(), row_->nodeId, err);
    cu_rel_error_1(err);
    row_->state = PROPAG_FINISHED;
    return 0;
  }
  // One element a call: the header, then the node rows of the same answer.
  propag_->lock();
  try {
    if (a.kind == PropagAnswer::kHeader) {
      // A newer version may have other members, so every row is marked stale and the rows that
      // follow in this answer clear the mark again. With 7 known, a header of 9 sets 9 as the
      // latest; a node that the rows for 9 don't list stays stale and drops out of the count. With
      // PROPAG_END_LOCAL a newer version never displaces the local one.
      if (a.version > propag_->getLatestVersion() && propag_->getEndCriteria() != PROPAG_END_LOCAL) {
        propag_->setLatestVersion(a.version);
        propag_->resetPropagTable();
        newer_ = true;
      } else {
        newer_ = false;
      }
    } else {
      propag_->updateNodeConfig(a.node, a.version, a.flags, newer_, a.addrs);
    }
  } catch (const std::exception& e) {
    propag_->unlock();
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    propag_->addError(propag_->getRcp()->getName(), row_->nodeId, err);
    cu_rel_error_1(err);
    row_->state = PROPAG_FINISHED;
    return 0;
  }
  propag_->unlock();
  row_->state = PROPAG_FINISHED;
  return 0;
}

// An absolute time on the schedule's own clock, which is what addOperation is given.
timespec after_seconds(int s) {
  timespec t;
  norq_rmf2v::RMSchedule::getCurrentTime(&t);
  t.tv_sec += s;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- answers and requests

PropagAnswer decodePropagAnswer(const kz_structured_data_t* sd) {
  PropagAnswer a;
  std::uint32_t kind = 0;
  // Without a readable kind, or with one other than 1 or 2, the answer keeps the default kind of
  // its structure.
  if (!sd_u32(sd, 0, &kind)) return a;
  if (kind == 1) {
    a.kind = sd_u64(sd, 1, &a.node) && sd_u64(sd, 2, &a.version) ? PropagAnswer::kHeader : PropagAnswer::kMalformed;
  } else if (kind == 2) {
    std::uint32_t n = 0;
    // A row has five fixed elements and then its addresses, so two addresses need a count of
    // exactly 7. The limit on n is tested before the sum, which keeps a huge n from wrapping round
    // to a small count.
    if (!sd_u64(sd, 1, &a.node) || !sd_u64(sd, 2, &a.version) || !sd_u32(sd, 3, &a.flags) || !sd_u32(sd, 4, &n) ||
        n > kMaxAnswerAddresses || sd->count != n + 5) {
      a.kind = PropagAnswer::kMalformed;
      return a;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string t;
      // An address that is unreadable, empty or 46 characters or longer is left out; the row still
      // counts with the others.
      if (sd_text(sd, 5 + i, &t) && !t.empty() && t.size() < 46) a.addrs.push_back(t);
    }
    a.kind = PropagAnswer::kRow;
  }
  return a;
}

PropagRequest decodePropagRequest(const kz_structured_data_t* in) {
  PropagRequest q;
  // The count is tested before any element is read, and the chain stops at the first element that
  // doesn't fit. The later fields are then not filled, so a caller must look at `valid` first.
  q.valid = in && in->count >= 8 && sd_u32(in, 0, &q.kind) && sd_text(in, 1, &q.domainName) &&
            sd_u32(in, 2, &q.startTime) && sd_u64(in, 3, &q.senderVersion) && sd_u32(in, 4, &q.operation) &&
            sd_u32(in, 5, &q.propagateFlag) && sd_u32(in, 6, &q.timeLimit) && sd_u32(in, 7, &q.endCriteria);
  // The ninth element is optional; when it is absent the answering node goes by its own quorum
  // type.
  if (q.valid && in->count > 8) q.hasQuorumType = sd_u32(in, 8, &q.quorumType);
  return q;
}

// ---------------------------------------------------------------- Propagation

Propagation::Propagation(PeerDomainRcp* rcp, std::uint64_t localNodeId)
    : norq_rmf::RMErrorList(64), rcp_(rcp), local_id_(localNodeId), quorum_type_(rcp ? rcp->getQuorumType() : 0) {}

// The order matters: the ending driver schedules the cleanup itself, so the operation can be
// removed for good only after the driver was joined. Removed earlier, it could be scheduled again
// with a pointer to a destroyed object.
Propagation::~Propagation() {
  stopPropagation();
  waitCompletion();
  {
    std::lock_guard<std::mutex> g(op_mu_);
    if (norq_rmf2v::RMSchedule* s = group_services().scheduler.load(); s && cleanup_op_) s->removeOperation(cleanup_op_);
    cleanup_op_ = 0;
  }
  freePropagTable();
}

// The driver calls this as its last steps run, because a thread can't join itself; the schedule
// does it two seconds later. An earlier operation is replaced.
void Propagation::scheduleCleanup() {
  std::lock_guard<std::mutex> g(op_mu_);
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  if (!s) return;
  if (cleanup_op_) s->removeOperation(cleanup_op_);
  cleanup_op_ = s->addOperation("PropagCleanup", stubThreadCleanup, this, after_seconds(2));
}

// Microseconds, the unit of retryTime: 3 seconds and 250 microseconds give 3000250.
std::int64_t Propagation::getTime() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The table holds its rows by pointer, so the row returned stays where it is when others are
// added; it is valid until the table is cleared.
PropagTableEntry* Propagation::findRow(std::uint64_t nodeId) {
  for (auto& r : rows_)
    if (r->nodeId == nodeId) return r.get();
  return nullptr;
}

// Keeps the addresses in the order in which they are to be pinged: those with the top bit first,
// the ordinary ones next in order of arrival, those with kHbNoAuto last. insertPoint is the index
// of the last address before that tail. Ordinary A and B give A B with insertPoint 1; C with the
// top bit gives C A B and 2; D with kHbNoAuto goes to the end; an ordinary E goes in at 3: C A B E
// D.
void Propagation::addAddress(PropagTableEntry* row, const std::string& ip, std::uint32_t hb) {
  if (hb & kHbExcluded) return;
  if (hb & 0x80000000u) {
    row->addrs.insert(row->addrs.begin(), ip);
    if (!row->hasInsertPoint) {
      row->hasInsertPoint = true;
      row->insertPoint = 0;
    } else {
      ++row->insertPoint;
    }
  } else if (hb & kHbNoAuto) {
    row->addrs.push_back(ip);
  } else {
    std::size_t at = row->hasInsertPoint ? row->insertPoint + 1 : 0;
    if (at > row->addrs.size()) at = row->addrs.size();
    row->addrs.insert(row->addrs.begin() + static_cast<long>(at), ip);
    row->insertPoint = at;
    row->hasInsertPoint = true;
  }
  ++row->ipCount;
  if (row->ipCount > max_ip_) max_ip_ = row->ipCount;
}

// Called with the lock held. Several interfaces of one node share a row, and a node whose
// interfaces are all excluded still gets a row, without addresses, so it counts in the evaluation.
void Propagation::initPropagTable(std::uint32_t startTime) {
  change_found_ = false;
  start_time_ = startTime;
  std::uint64_t version = 0;
  std::vector<NetIfInfo> ifs;
  getConfigInfo(rcp_, &version, &ifs);
  latest_ = version;
  for (const NetIfInfo& i : ifs) {
    PropagTableEntry* row = findRow(i.nodeId);
    if (!row) {
      auto r = std::make_unique<PropagTableEntry>();
      r->nodeId = i.nodeId;
      if (i.nodeId == local_id_) {
        // The own row starts with its version known and its state done, so the driver never
        // contacts this node itself.
        r->configVersion = version;
        r->state = PROPAG_DONE;
        if (rcp_->getOpState() == kOpOnline) {
          r->flags |= PROPAG_FLAG_ONLINE;
          if (rcp_->getOpQuorumState() == kQuorumHas) r->flags |= PROPAG_FLAG_HAS_QUORUM;
        }
        // A plain pointer into the table: whoever clears the rows has to reset it as well.
        local_ = r.get();
      }
      row = r.get();
      rows_.push_back(std::move(r));
    }
    addAddress(row, i.ipAddr, i.heartbeatActive);
  }
}

// Rows are only marked and not removed, since the driver and the session threads hold pointers to
// them. The own row is marked too; if it stays so, followUp concludes that the newest
// configuration no longer has this node.
void Propagation::resetPropagTable() {
  for (auto& r : rows_) r->flags |= PROPAG_FLAG_STALE;
}

// The caller holds the lock. Any mention of a known node clears its stale mark, even when the
// version told is older than the one in the row.
void Propagation::updateNodeConfig(std::uint64_t nodeId, std::uint64_t version, std::uint32_t flags,
                                   bool replaceAddresses, const std::vector<std::string>& addresses) {
  PropagTableEntry* row = findRow(nodeId);
  if (!row) {
    // With PROPAG_END_LOCAL the local configuration alone says who the members are; otherwise 4096
    // rows bound what answers from other nodes can add.
    if (end_.load() == PROPAG_END_LOCAL || rows_.size() >= 4096) return;
    auto r = std::make_unique<PropagTableEntry>();
    r->nodeId = nodeId;
    r->configVersion = version;
    // Only these two flags are taken from another node; the stale mark is this node's own
    // business.
    r->flags = static_cast<std::uint16_t>(flags & (PROPAG_FLAG_ONLINE | PROPAG_FLAG_HAS_QUORUM));
    r->addrs = addresses;
    row = r.get();
    rows_.push_front(std::move(r));
    // Without this the driver would not rebuild its work list, and the new row would not be
    // contacted.
    change_found_ = true;
    return;
  }
  row->flags &= static_cast<std::uint16_t>(~PROPAG_FLAG_STALE);
  // A version never goes back: with 5 in the row, 4 is ignored and 6 is taken. The same version is
  // taken again only for a row already known to be online, which can add the quorum flag.
  if (row->configVersion == 0 || version > row->configVersion ||
      ((row->flags & PROPAG_FLAG_ONLINE) && version == row->configVersion)) {
    row->configVersion = version;
    row->flags |= static_cast<std::uint16_t>(flags & (PROPAG_FLAG_ONLINE | PROPAG_FLAG_HAS_QUORUM));
    // A node that is online with another version contradicts a start on the local one; the driver
    // counts such rows too and then doesn't report completion.
    if (end_.load() == PROPAG_END_LOCAL && version != latest_.load() && (row->flags & PROPAG_FLAG_ONLINE)) {
      cu_error_t* err = pkg_error(15, 84, "Propagation::updateNodeConfig");
      addError(rcp_ ? rcp_->getName() : "", nodeId, err);
      cu_rel_error_1(err);
    }
  }
  if (replaceAddresses && !addresses.empty()) {
    row->addrs = addresses;
    change_found_ = true;
  }
}

// Drops the rows and the collected errors. The driver calls it only after its session threads were
// joined, since they work on the rows.
void Propagation::freePropagTable() {
  std::lock_guard<std::mutex> g(mu_);
  rows_.clear();
  local_ = nullptr;
  emptyList();
}

// Takes driver_mu_ first and mu_ inside it, so a caller must hold neither. With a driver still
// running, only the end criterion and the time limit are taken over. A table that already has
// rows, from processMessage or kept from an earlier run, is used as it is.
void Propagation::startPropagation(std::uint32_t endCriteria, std::uint32_t timeLimit, std::uint32_t operation,
                                   std::uint32_t propagateFlag, std::uint32_t keepTable, std::uint32_t startQuorumType) {
  const char* fn = "Propagation::startPropagation";
  std::lock_guard<std::mutex> dg(driver_mu_);
  // A driver that ended but was not joined yet gives way to the new one; one
  // that still runs takes the new parameters instead of a second driver.
  if (driver_ && !driver_->getRunning()) {
    driver_->join();
    driver_.reset();
  }
  bool localMissing = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    end_ = endCriteria;
    time_limit_ = timeLimit;
    if (driver_) return;
    operation_ = operation;
    propagate_ = propagateFlag != 0;
    keep_ = keepTable != 0;
    quorum_type_ = startQuorumType;
    complete_ = false;
    active_ = true;
    try {
      if (rows_.empty()) {
        initPropagTable(static_cast<std::uint32_t>(std::time(nullptr)));
        norq_rmf2v::RMVerUpd* vu = rcp_->obtainVerUpd();
        int n = -1;
        try {
          // The node number tells whether the configuration knows this node at all; the versioned
          // update is released on both ways out, because its uses are counted.
          n = lookupNodeNumberFromTree(local_id_, vu);
        } catch (...) {
          rcp_->releaseVerUpd();
          throw;
        }
        rcp_->releaseVerUpd();
        localMissing = n < 0;
      }
    } catch (...) {
      // The rows are cleared because the next start would take a half-filled table for a finished
      // one and not read the configuration.
      rows_.clear();
      local_ = nullptr;
      active_ = false;
      throw;
    }
    if (localMissing || !local_) {
      rows_.clear();
      local_ = nullptr;
      active_ = false;
    }
  }
  // Both failures are raised after mu_ was released, with the table emptied and the active flag
  // cleared: either the node is missing from the configuration tree, or it has no interface there.
  if (localMissing) DMGException(fn, __LINE__, __FILE__, 13, 119, static_cast<unsigned long long>(local_id_));
  if (!local_)
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "\"No local interfaces are in the configuration\"", -1);
  try {
    driver_ = std::make_unique<PropagationThread>();
    driver_->setParms(this);
    driver_->start(this);
  } catch (...) {
    driver_.reset();
    freePropagTable();
    active_ = false;
    throw;
  }
}

// Returns 1 when a propagation is active and took the values, else 0. The driver reads both at
// each evaluation, so they count from its next one.
int Propagation::updatePropagationParms(std::uint32_t endCriteria, std::uint32_t timeLimit) {
  std::lock_guard<std::mutex> g(mu_);
  if (!active_.load()) return 0;
  end_ = endCriteria;
  time_limit_ = timeLimit;
  return 1;
}

void Propagation::waitCompletion() {
  std::lock_guard<std::mutex> dg(driver_mu_);
  if (!driver_) return;
  try {
    if (driver_->getRunning()) driver_->join();
  } catch (...) {
    driver_.reset();
    throw;
  }
  driver_.reset();
}

// The driver looks at the flag only after an evaluation, so the pass under way is finished first.
// Returns 0 when there was nothing to stop.
int Propagation::stopPropagation() {
  {
    std::lock_guard<std::mutex> dg(driver_mu_);
    if (!driver_ || !active_.load()) return 0;
    driver_->setStopFlag();
  }
  // waitCompletion locks driver_mu_ itself, and the mutex is not recursive, so the block above has
  // to end before this call.
  waitCompletion();
  return 1;
}

void Propagation::cleanupThread() {
  // Only tries the lock: waitCompletion holds it during a whole join, and the schedule's thread
  // should not wait behind that. A driver left here is joined by the next start, a wait or the
  // destructor.
  std::unique_lock<std::mutex> dg(driver_mu_, std::try_to_lock);
  if (!dg.owns_lock()) return;
  if (driver_ && !driver_->getRunning()) {
    driver_->join();
    driver_.reset();
  }
}

void Propagation::stubThreadCleanup(void* propagation) { static_cast<Propagation*>(propagation)->cleanupThread(); }

// ---------------------------------------------------------------- the driver

PropagationThread::~PropagationThread() {
  if (getRunning()) join();
}

// Each pass builds the work list if needed, pings its addresses, walks the list and evaluates the
// table. It ends when the criterion is met, the time is up, a stop was asked for or no row has
// work left; only the first always sets `complete`.
void PropagationThread::run(void*) {
  Propagation* p = propag_;
  std::uint32_t q = p->getStartQuorumType();
  PingCollection pings;
  std::vector<std::unique_ptr<RemotePropagationThread>> slots(kMaxPerNodeThreads);
  bool done = false, complete = false;
  std::uint64_t target = 0;
  int idle = 0;
  std::time_t t0 = std::time(nullptr);
  PropagTableEntry* todo = nullptr;
  unsigned started = 0, retries = 0;
  auto join_slots = [&] {
    // All are cancelled before the first is joined, so the joins wait for threads that are already
    // ending. Afterwards no session thread refers to a row.
    for (auto& s : slots)
      if (s) s->setCancel();
    for (auto& s : slots)
      if (s) {
        if (s->getRunning()) s->join();
        s.reset();
      }
  };
  try {
    if (pings.initPing(0, 0, 0) < 0)
      throw norq_rmf::RMOperError("PropagationThread::run", __LINE__, __FILE__, "kz_init_ping", -1);
    PropagTableEntry* local = p->localRow();
    ::srandom(static_cast<unsigned>(local ? local->nodeId : 1));
    while (!done) {
      // Every second unfinished pass is followed by a short pause, which keeps the driver from
      // spinning while exchanges are under way.
      if (idle >= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle = 0;
      }
      // The work list.
      if (target == 0 || p->getLatestVersion() > target || p->changeFound()) {
        p->lock();
        PropagTableEntry *head = nullptr, *tail = nullptr;
        // The list runs through the rows' nextToDo. Each row goes to the front or the back with
        // even chance, and the random numbers are seeded with the node id, so the nodes don't all
        // turn to the same peer first.
        for (auto& r : p->table()) {
          r->nextToDo = nullptr;
          if ((r->flags & PROPAG_FLAG_STALE) || r->state.load() == PROPAG_DONE) continue;
          if (!head) {
            head = tail = r.get();
          } else if (::random() <= 0x3FFFFFFF) {
            r->nextToDo = head;
            head = r.get();
          } else {
            tail->nextToDo = r.get();
            tail = r.get();
          }
        }
        todo = head;
        p->clearChangeFound();
        p->unlock();
        if (chkdbglevel(8)) debugf(8, "Propagation rebuilds ToDoList");
      }
      // Ping targets: the first address of every row, then the second ...
      unsigned n = 0;
      p->lock();
      for (PropagTableEntry* r = todo; r; r = r->nextToDo) r->ipIndex = 0;
      // With A having a1 and a2, and B having b1, the targets are added as a1, b1, a2; a round
      // that finds no address left ends the loop.
      for (bool any = true; any;) {
        any = false;
        for (PropagTableEntry* r = todo; r; r = r->nextToDo) {
          if (r->ipIndex >= r->addrs.size()) continue;
          any = true;
          const std::string& a = r->addrs[r->ipIndex];
          PingTarget* t = pings.findTarget(a.c_str());
          if (!t) {
            pings.addTarget(a.c_str(), r, r->ipIndex);
          } else {
            // The address is known from an earlier pass: the target is tied to its present row and
            // index, and pinged again only if the row is still waiting for contact.
            t->handle = r;
            t->subhandle = r->ipIndex;
            if (r->state.load() == PROPAG_NOT_CONTACTED) pings.retryTarget(t);
          }
          ++r->ipIndex;
        }
      }
      for (PropagTableEntry* r = todo; r; r = r->nextToDo) {
        ++n;
        r->ipIndex = 0;
      }
      p->unlock();
      // Ping, then walk the work list.
      bool phase2 = false;
      PropagTableEntry *cursor = nullptr, *prev = nullptr;
      // Handles one row according to its state. Returns false when the row was taken out of the
      // work list, so that the caller keeps its `prev`; this happens only in the second phase,
      // where `prev` is maintained.
      auto process = [&](PropagTableEntry* r) {
        std::uint16_t st = r->state.load();
        // A row not yet being asked needs no exchange when it is stale or another node's answer
        // already brought its version: if B's answer lists C with version 8, C is done without a
        // session.
        if ((st <= PROPAG_REACHABLE) && ((r->flags & PROPAG_FLAG_STALE) || r->configVersion != 0)) {
          r->state = PROPAG_DONE;
          st = PROPAG_DONE;
        }
        switch (st) {
          case PROPAG_NOT_CONTACTED:
          case PROPAG_IN_PROGRESS: break;
          case PROPAG_PING_SENT:
            // The ping phase is over without a reply, so the row is pinged again in the next pass.
            if (phase2) r->state = PROPAG_NOT_CONTACTED;
            break;
          case PROPAG_REACHABLE: {
            RemotePropagationThread* slot = nullptr;
            for (auto& s : slots) {
              if (!s) {
                s = std::make_unique<RemotePropagationThread>();
                slot = s.get();
                break;
              }
              if (!s->getRunning()) {
                // A thread that ended still has to be joined before its slot can be started for
                // another row.
                s->join();
                slot = s.get();
                break;
              }
            }
            // The row stays reachable for a later visit. The pause is kept out of the ping phase,
            // where replies are still to be read.
            if (!slot) {
              if (phase2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              break;
            }
            // Set before the start, because the new thread writes the row's state itself and a
            // later store here would overwrite its result.
            r->state = PROPAG_IN_PROGRESS;
            ++r->numTryToContact;
            slot->setParms(p, r, r->ipIndex);
            slot->start(nullptr);
            ++started;
            break;
          }
          case PROPAG_RETRY:
            if (Propagation::getTime() > r->retryTime.load()) {
              r->state = PROPAG_NOT_CONTACTED;
              ++retries;
            }
            break;
          case PROPAG_FINISHED: r->state = PROPAG_DONE; [[fallthrough]];
          case PROPAG_DONE:
            if (phase2) {
              if (prev) prev->nextToDo = r->nextToDo;
              else todo = r->nextToDo;
              r->nextToDo = nullptr;
              return false;
            }
            break;
          default: break;
        }
        return true;
      };
      // The first phase reads ping replies and starts exchanges at once; the second walks the work
      // list one time from its head.
      for (unsigned i = 0;; ++i) {
        if (!phase2) {
          bool pc = pings.IsPingComplete();
          // From turn n on, every sixteenth turn checks whether all rows are done, so that
          // outstanding pings don't hold up the pass: with 5 rows at turns 5, 21, 37 and so on. An
          // empty list ends the phase on the first turn.
          if (!pc && i >= n && (i - n) % 16 == 0) {
            pc = true;
            for (PropagTableEntry* r = todo; r; r = r->nextToDo) pc = pc && r->state.load() == PROPAG_DONE;
          }
          if (pc || i > 200000) {
            phase2 = true;
            cursor = todo;
            prev = nullptr;
          }
        }
        if (!phase2) {
          PingTarget* reply = pings.doPingReceive(nullptr);
          // The sent mark is set before the reply is looked at, since a reply counts only for a
          // row in PROPAG_PING_SENT.
          if (PingTarget* s = pings.getLastTargetSent()) {
            auto* r = static_cast<PropagTableEntry*>(s->handle);
            if (r && r->state.load() == PROPAG_NOT_CONTACTED) r->state = PROPAG_PING_SENT;
          }
          if (reply) {
            auto* r = static_cast<PropagTableEntry*>(reply->handle);
            if (r && r->state.load() == PROPAG_PING_SENT) {
              int idx = -1;
              // The index is looked up again from the replying address, because an answer may have
              // replaced the row's addresses since the ping; the session uses this index to pick
              // its address.
              p->lock();
              for (std::size_t k = 0; k < r->addrs.size(); ++k)
                if (r->addrs[k] == reply->response.RespAddr) idx = static_cast<int>(k);
              p->unlock();
              if (idx < 0) {
                if (chkdbglevel(8)) debugf(8, "Target is not found. disable it %s", reply->response.RespAddr);
                pings.disableTarget(reply);
                continue;
              }
              reply->subhandle = idx;
              r->ipIndex = static_cast<std::uint16_t>(idx);
              r->state = PROPAG_REACHABLE;
              // One reply is enough for a node, so the targets of its other addresses are switched
              // off.
              for (int k = 0; k < pings.getNumTargets(); ++k)
                if (PingTarget* o = pings.getTarget(k); o != reply && o->handle == r) pings.disableTarget(o);
            }
            if (r) process(r);
          }
          continue;
        }
        if (!cursor) break;
        // Read before process(), which clears the link of a row it takes out.
        PropagTableEntry* next = cursor->nextToDo;
        if (process(cursor)) prev = cursor;
        cursor = next;
      }
      // Evaluation.
      p->lock();
      std::uint32_t end = p->getEndCriteria();
      // Computed afresh in each pass: the local version for PROPAG_END_LOCAL, else 0, raised below
      // to the highest version in the rows that are not stale.
      target = end == PROPAG_END_LOCAL && local ? local->configVersion : 0;
      unsigned total = 0, active = 0, hasQuorum = 0, unsupported = 0, answered = 0, atTarget = 0, onlineOther = 0,
               onlineAnswered = 0, doneRows = 0;
      bool twice = true;
      for (auto& r : p->table()) {
        ++total;
        if (r->flags & PROPAG_FLAG_STALE) continue;
        ++active;
        if (r->configVersion != 0) {
          if (r->flags & PROPAG_FLAG_HAS_QUORUM) ++hasQuorum;
          if (r->configVersion == PROPAG_VERSION_UNSUPPORTED) {
            ++unsupported;
          } else {
            ++answered;
            if (r->configVersion == target) ++atTarget;
            else if (end == PROPAG_END_LOCAL) {
              if (r->flags & PROPAG_FLAG_ONLINE) ++onlineOther;
            } else if (r->configVersion > target) {
              target = r->configVersion;
              atTarget = 1;
            }
            if (r->flags & PROPAG_FLAG_ONLINE) ++onlineAnswered;
          }
        }
        if (r->state.load() == PROPAG_DONE) ++doneRows;
        // Stays true only if each other active row is finished or has been contacted at least
        // twice.
        if (r.get() != local && r->state.load() != PROPAG_FINISHED && r->numTryToContact.load() < 2) twice = false;
      }
      p->unlock();
      (void)atTarget;
      if (end == PROPAG_END_ALL) {
        if (unsupported + answered == active) done = complete = true;
      } else if (end == PROPAG_END_QUORUM && q >= 1 && q <= 3) {
        // Type 1 is content with one online node, types 2 and 3 with one node that has quorum.
        // Failing that, it is enough that all rows gave an answer or that every node was tried
        // twice.
        if (unsupported + answered == active || (q == 1 && onlineAnswered > 0) || (q >= 2 && hasQuorum > 0) || twice)
          done = complete = true;
      } else if (end == PROPAG_END_QUORUM) {
        // Half of the active rows, rounded up, must have told a version: 3 of 5, 2 of 4. Nodes
        // marked unsupported don't count towards the half, only towards all having answered.
        bool enough = answered >= (active + 1) / 2 || unsupported + answered == active;
        // With two nodes, half is (2 + 1) / 2 = 1, which the own row meets from the start. The
        // other node therefore gets until the clock shows more than one second, unless both rows
        // are answered or done before.
        if (active == 2 && unsupported + answered != 2 && doneRows != 2 && std::time(nullptr) - t0 <= 1) enough = false;
        if (enough) done = complete = true;
      } else if (end == PROPAG_END_LOCAL) {
        if (doneRows == active) {
          done = true;
          complete = onlineOther == 0;
        }
      }
      if (!done && static_cast<std::uint64_t>(std::time(nullptr) - t0) > p->getTimeLimit()) {
        done = true;
        if (end == PROPAG_END_QUORUM || end == PROPAG_END_ALL) {
          // For quorum types 1 to 3 running out of time still counts as complete; otherwise each
          // unfinished row gets an error, 99 if it got no further than the ping, 100 if it did.
          if (q >= 1 && q <= 3) {
            complete = true;
          } else {
            for (auto& r : p->table()) {
              std::uint16_t st = r->state.load();
              int msg = st <= PROPAG_PING_SENT ? 99 : st <= PROPAG_RETRY ? 100 : 0;
              if (!msg || (r->flags & PROPAG_FLAG_STALE)) continue;
              cu_error_t* err = pkg_error(20, msg, "PropagationThread::run");
              p->addError(p->getRcp()->getName(), r->nodeId, err);
              cu_rel_error_1(err);
            }
          }
        }
      }
      if (!done && stop_.load()) done = true;
      // No row has work left and the criterion is still not met: the propagation ends without
      // completion.
      if (!done && doneRows == active) done = true;
      if (!done) ++idle;
    }
    pings.termPing();
    join_slots();
    // followUp compares the rows with the latest version, so it is set to the highest one a row
    // that is not stale really holds, or 0 if none does.
    if (p->getEndCriteria() != PROPAG_END_LOCAL && p->getLatestVersion() != target) {
      std::uint64_t best = 0;
      p->lock();
      for (auto& r : p->table())
        if (!(r->flags & PROPAG_FLAG_STALE) && r->configVersion != 0 && r->configVersion != PROPAG_VERSION_UNSUPPORTED &&
            r->configVersion > best)
          best = r->configVersion;
      p->unlock();
      p->setLatestVersion(best);
    }
    // Set before followUp, which may withdraw it again and bases the automatic start on it.
    if (complete) p->setPropagationComplete();
    followUp(complete, q);
  } catch (const std::exception& e) {
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    p->addError(err);
    cu_rel_error_1(err);
    join_slots();
  }
  trace_info(1, "propagation of %s ends: %u threads, %u retries, complete %d", p->getRcp()->getName(), started,
             retries, p->isPropagationComplete() ? 1 : 0);
  // The table is released last and only if it isn't kept; the session threads were joined on both
  // ways here, so none still uses a row.
  p->setActiveFlag(false);
  p->scheduleCleanup();
  if (!p->keepTable()) p->freePropagTable();
}

void PropagationThread::followUp(bool complete, std::uint32_t q) {
  Propagation* p = propag_;
  auto* d = static_cast<PeerDomainRcp*>(p->getRcp());
  PropagTableEntry* L = p->localRow();
  bool fetched = false, tried = false;
  std::uint32_t end = p->getEndCriteria();
  // A fetch is considered only while the domain is not online and the newest configuration still
  // has this node. With quorum type 0 a local version equal to the latest leaves nothing to do.
  if (complete && end != PROPAG_END_LOCAL && L && !(L->flags & PROPAG_FLAG_STALE) &&
      (L->configVersion != p->getLatestVersion() || q != 0) && d->getOpState() != kOpOnline) {
    TAVTargetVector v(1);
    // The row pointers are copied under the lock so that the fetches, which go to other nodes, run
    // without it.
    std::vector<PropagTableEntry*> rows;
    p->lock();
    for (auto& r : p->table()) rows.push_back(r.get());
    p->unlock();
    int last = 3;
    for (PropagTableEntry* r : rows) {
      if ((r->flags & PROPAG_FLAG_STALE) || r->addrs.empty() || r->configVersion == L->configVersion) continue;
      // For types 2 and 3 a node with quorum counts whatever its version, so an older
      // configuration can win over a newer one; type 1 wants the newest version from an online
      // node, the rest just the newest version.
      bool qualifies = (q == 2 || q == 3)   ? (r->flags & PROPAG_FLAG_HAS_QUORUM) != 0
                       : q == 1             ? r->configVersion == p->getLatestVersion() && (r->flags & PROPAG_FLAG_ONLINE)
                                            : r->configVersion == p->getLatestVersion();
      if (!qualifies || r->configVersion == PROPAG_VERSION_UNSUPPORTED) continue;
      tried = true;
      try {
        auto* op = new UpdateConfigOp(r->addrs[0].c_str(), r->nodeId, d,
                                      ((q == 2 || q == 3) && (r->flags & PROPAG_FLAG_HAS_QUORUM)) ? 1 : 0);
        for (const std::string& a : r->addrs) op->addIpAddr(a.c_str(), 0);
        v.addTarget(op);
        v.doParallelOperation(nullptr, "UpdateConfigOp");
        last = op->getResult();
        // Removed so that the next turn of the loop runs its operation on the next node only.
        v.removeTargetByNodeId(r->nodeId);
      } catch (const std::exception& e) {
        trace_error("fetching the configuration of %s from node %llx: %s", d->getName(),
                    static_cast<unsigned long long>(r->nodeId), e.what());
        last = 3;
      }
      if (last == 1) {
        fetched = true;
        break;
      }
    }
    // With type 0 a failed fetch withdraws completion, which turns the automatic start below into
    // a stop; with other types the domain goes on with the configuration it has.
    if (tried && last != 1 && q == 0) {
      p->clearPropagationComplete();
      v.copyErrors(*p);
    }
  } else if (complete && end != PROPAG_END_LOCAL && L && (L->flags & PROPAG_FLAG_STALE) &&
             p->getLatestVersion() > L->configVersion && d->getOpState() != kOpOnline) {
    // The newest configuration no longer has this node.
    p->setActiveFlag(false);
    // The domain is removed only if the default domain file names it. The return below keeps the
    // automatic start away from a domain this node no longer belongs to.
    if (readDomainFile(defdomainfile()) == d->getDomainId()) {
      try {
        d->offlineNode(true, {});
      } catch (const std::exception& e) {
        trace_error("removing domain %s: %s", d->getName(), e.what());
      }
    }
    return;
  }
  (void)fetched;
  if (p->getOperation() == PROPAG_OP_AUTO_ONLINE) {
    try {
      std::string def = readDomainFile(defdomainfile());
      PeerDomainRccp* c = d->getRccp();
      // A completed propagation starts the domain when the default domain is this one or the IW
      // domain; an incomplete one stops it, without removal, only when the default is this very
      // domain.
      if (p->isPropagationComplete() && (def == c->getIWDomainId() || def == d->getDomainId())) d->onlineNode(nullptr);
      else if (!p->isPropagationComplete() && def == d->getDomainId()) d->offlineNode(false, {});
    } catch (const std::exception& e) {
      trace_error("the automatic start of domain %s: %s", d->getName(), e.what());
    }
  }
}

// ---------------------------------------------------------------- the answering side

void Propagation::processMessage(int actionId, kz_structured_data_t* in, norq_rmf2v::RMActionResponse* rsp) {
  // The response is completed on each path, also after an error. The answer is one header element
  // and then one element for each node, as decodePropagAnswer reads them.
  const char* fn = "Propagation::processMessage";
  PropagRequest q = decodePropagRequest(in);
  if (!q.valid) {
    cu_error_t* e = pkg_error(4, 22, fn);
    rsp->ActionErrorResponse(actionId, e);
    cu_rel_error_1(e);
    rsp->ResponseComplete();
    return;
  }
  std::uint32_t start = q.startTime, op = q.operation, flag = q.propagateFlag, limit = q.timeLimit, end = q.endCriteria;
  std::uint64_t senderVersion = q.senderVersion;
  std::uint32_t startQuorum = quorum_type_.load();
  // The sender's type replaces the own one only when both are 0 or 1: own 0 and sent 1 give 1,
  // while own 2 and sent 1 stay 2.
  if (q.hasQuorumType && q.quorumType <= 1 && startQuorum <= 1) startQuorum = q.quorumType;
  bool startHere = false;
  {
    std::unique_lock<std::mutex> g(mu_);
    // The start time identifies a propagation as it passes from node to node. The first request
    // with time 1000 stores it; a second one with 1000 is answered but starts nothing.
    if (flag == 1 && start > start_time_.load()) {
      bool running = active_.load() && !complete_.load();
      if (!running) {
        try {
          initPropagTable(start);
          startHere = true;
        } catch (const std::exception& e) {
          trace_error("%s: %s", fn, e.what());
        }
      } else {
        if (op != operation_.load() || (flag == 1) != propagate_.load() || limit != time_limit_.load() ||
            end != end_.load()) {
          // With new parameters, the other nodes' versions are set back to 0 so that the running
          // driver counts them as unanswered again.
          for (auto& r : rows_)
            if (r->nodeId != local_id_) r->configVersion = 0;
          operation_ = op;
          propagate_ = flag == 1;
          time_limit_ = limit;
          end_ = end;
        }
        start_time_ = start;
      }
    }
    // Holds the memory of the elements and address texts built below, so it lives until the answer
    // is sent.
    ValueBlock b;
    auto header = [&](std::uint64_t v) {
      kz_structured_data_t* sd = b.sd(3);
      sd->elements[0].type = KZ_UINT32;
      sd->elements[0].value.val_uint32 = 1;
      sd->elements[1].type = KZ_UINT64;
      sd->elements[1].value.val_uint64 = local_id_;
      sd->elements[2].type = KZ_UINT64;
      sd->elements[2].value.val_uint64 = v;
      rsp->ActionResponse(actionId, sd);
    };
    auto row = [&](std::uint64_t node, std::uint64_t v, std::uint32_t flags, const std::vector<std::string>& addrs) {
      // The receiver rejects a row above this limit or with a count other than n + 5, so the list
      // is cut here and the number sent is the cut one.
      unsigned n = static_cast<unsigned>(std::min<std::size_t>(addrs.size(), kMaxAnswerAddresses));
      kz_structured_data_t* sd = b.sd(5 + n);
      sd->elements[0].type = KZ_UINT32;
      sd->elements[0].value.val_uint32 = 2;
      sd->elements[1].type = KZ_UINT64;
      sd->elements[1].value.val_uint64 = node;
      sd->elements[2].type = KZ_UINT64;
      sd->elements[2].value.val_uint64 = v;
      sd->elements[3].type = KZ_UINT32;
      sd->elements[3].value.val_uint32 = flags;
      sd->elements[4].type = KZ_UINT32;
      sd->elements[4].value.val_uint32 = n;
      for (unsigned i = 0; i < n; ++i) {
        sd->elements[5 + i].type = KZ_CHAR_PTR;
        sd->elements[5 + i].value.ptr_char = b.text(addrs[i]);
      }
      rsp->ActionResponse(actionId, sd);
    };
    try {
      if (rows_.empty()) {
        std::uint64_t V = 0;
        std::vector<NetIfInfo> ifs;
        // Without a table the answer comes from the configuration, which is read with the lock
        // given up. If the read throws, the unique_lock simply stays unlocked.
        g.unlock();
        getConfigInfo(rcp_, &V, &ifs);
        g.lock();
        int S = rcp_->getOpState();
        header(V);
        // Marks the interfaces of nodes already dealt with, so that a node with several of them
        // gets a single row.
        std::vector<bool> taken(ifs.size(), false);
        for (std::size_t k = 0; k < ifs.size(); ++k) {
          if (taken[k]) continue;
          std::uint64_t node = ifs[k].nodeId;
          bool local = node == local_id_;
          bool online = false;
          if (S == kOpOnline || S == kOpPendingOnline) {
            if (local) online = true;
            else if (senderVersion <= V && S == kOpOnline)
              if (PeerNodeRccp* c = pPeerNodeRccp.load())
                if (PeerNodeRcp* r = c->findRcpByNodeId(node); r && r->getOpState() == kOpOnline) {
                  online = true;
                  if (chkdbglevel(8))
                    debugf(8, "TARGET node %llx ONLINE. cfgVers=%llx", static_cast<unsigned long long>(node),
                           static_cast<unsigned long long>(V));
                }
          }
          if (online) {
            std::uint32_t f = PROPAG_FLAG_ONLINE | (rcp_->getOpQuorumState() == kQuorumHas ? PROPAG_FLAG_HAS_QUORUM : 0);
            row(node, V, f, bldIpAddrList(ifs, node, kMaxAnswerAddresses));
          } else if (senderVersion < V || local) {
            // The version of another node that isn't online is not known here and is sent as 0,
            // which the receiver treats as unanswered. Such rows go only to a sender with an older
            // configuration, who needs the member list: with V 9 a sender at 7 gets them, one at 9
            // doesn't.
            row(node, local ? V : 0, 0, bldIpAddrList(ifs, node, kMaxAnswerAddresses));
          } else {
            taken[k] = true;
            continue;
          }
          for (std::size_t j = k; j < ifs.size(); ++j)
            if (ifs[j].nodeId == node) taken[j] = true;
        }
      } else {
        // With a table, the answer tells what the propagation has gathered so far; nodes without a
        // version are again listed only for a sender that is behind.
        header(latest_.load());
        for (auto& r : rows_)
          if (r->configVersion != 0 || senderVersion < latest_.load())
            row(r->nodeId, r->configVersion, r->flags, r->addrs);
      }
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      rsp->ActionErrorResponse(actionId, err);
      cu_rel_error_1(err);
    }
  }
  rsp->ResponseComplete();
  // The sender has its complete answer before the own propagation begins, and mu_ was released
  // with the block above, as startPropagation takes it. The table filled there is used as it is.
  if (startHere) startPropagation(end, limit, op, flag, 0, startQuorum);
}

}  // namespace dmg
