// The propagation of one domain: its table of nodes, its start, stop and
// the clean-up of its driver.
#include "domainmgrd/peerdomain/propagation/propagation.h"

#include <sys/time.h>

#include <ctime>

#include "domainmgrd/change/config_info.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/quorum.h"
#include "domainmgrd/records/netif_records.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

timespec after_seconds(int s) {
  timespec t;
  norq_rmf2v::RMSchedule::getCurrentTime(&t);
  t.tv_sec += s;
  return t;
}

}  // namespace

std::string propagation_error_key(const char* domain, std::uint64_t nodeId) {
  char id[24];
  std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(nodeId));
  if (!domain) return id;
  return std::string(domain) + "(" + id + ")";
}

void Propagation::addError(PeerDomainRcp* rcp, std::uint64_t nodeId, const cu_error_t* err) {
  addError(propagation_error_key(rcp ? rcp->getName() : nullptr, nodeId).c_str(), err);
}

// 64 errors bound what one start reports (the rest are counted in its
// answer), so a propagation that keeps meeting failing nodes does not grow its
// list for good.
Propagation::Propagation(PeerDomainRcp* rcp, std::uint64_t localNodeId)
    : norq_rmf::RMErrorList(8, 64), rcp_(rcp), local_id_(localNodeId), quorum_type_(rcp ? rcp->getQuorumType() : 0) {}

// The driver is stopped here too: a driver left running would use the
// object it was given after it is gone.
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

void Propagation::scheduleCleanup() {
  std::lock_guard<std::mutex> g(op_mu_);
  norq_rmf2v::RMSchedule* s = group_services().scheduler.load();
  if (!s) return;
  if (cleanup_op_) s->removeOperation(cleanup_op_);
  cleanup_op_ = s->addOperation("PropagCleanup", stubThreadCleanup, this, after_seconds(2));
}

const char* Propagation::domainName() const { return rcp_ ? rcp_->getName() : ""; }

std::int64_t Propagation::getTime() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return static_cast<std::int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

PropagTableEntry* Propagation::findRow(std::uint64_t nodeId) {
  for (auto& r : rows_)
    if (r->nodeId == nodeId) return r.get();
  return nullptr;
}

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
        r->configVersion = version;
        r->state = PROPAG_DONE;
        if (rcp_->getOpState() == kOpOnline) {
          r->flags |= PROPAG_FLAG_ONLINE;
          if (rcp_->getOpQuorumState() == kQuorumHas) r->flags |= PROPAG_FLAG_HAS_QUORUM;
        }
        local_ = r.get();
      }
      row = r.get();
      rows_.push_back(std::move(r));
    }
    addAddress(row, i.ipAddr, i.heartbeatActive);
  }
}

void Propagation::resetPropagTable() {
  for (auto& r : rows_) r->flags |= PROPAG_FLAG_STALE;
}

void Propagation::updateNodeConfig(std::uint64_t nodeId, std::uint64_t version, std::uint32_t flags,
                                   bool replaceAddresses, const std::vector<std::string>& addresses) {
  PropagTableEntry* row = findRow(nodeId);
  // Of a sender's flags only its online and quorum marks are taken: its stale
  // mark is its own table's bookkeeping, and taken here it would leave the
  // node out of this propagation's work list, so the node would never be
  // asked itself.
  if (!row) {
    // Rows come from other nodes' answers: node numbers end at 4095, so no
    // domain has more nodes than that and the table never grows past them.
    if (end_.load() == PROPAG_END_LOCAL || rows_.size() >= 4096) return;
    auto r = std::make_unique<PropagTableEntry>();
    r->nodeId = nodeId;
    r->configVersion = version;
    r->flags = static_cast<std::uint16_t>(flags & (PROPAG_FLAG_ONLINE | PROPAG_FLAG_HAS_QUORUM));
    r->addrs = addresses;
    row = r.get();
    rows_.push_front(std::move(r));
    change_found_ = true;
    return;
  }
  row->flags &= static_cast<std::uint16_t>(~PROPAG_FLAG_STALE);
  if (row->configVersion == 0 || version > row->configVersion ||
      ((row->flags & PROPAG_FLAG_ONLINE) && version == row->configVersion)) {
    row->configVersion = version;
    row->flags |= static_cast<std::uint16_t>(flags & (PROPAG_FLAG_ONLINE | PROPAG_FLAG_HAS_QUORUM));
    if (end_.load() == PROPAG_END_LOCAL && version != latest_.load() && (row->flags & PROPAG_FLAG_ONLINE)) {
      cu_error_t* err = pkg_error(15, 84, "Propagation::updateNodeConfig");
      addError(rcp_, nodeId, err);
      cu_rel_error_1(err);
    }
  }
  // An answer that lists no address for a node leaves the addresses known
  // here: with none the node could not be asked at all.
  if (replaceAddresses && !addresses.empty()) {
    row->addrs = addresses;
    change_found_ = true;
  }
}

void Propagation::freePropagTable() {
  std::lock_guard<std::mutex> g(mu_);
  // A run that another node's start began on a table kept for its reader
  // (the online request reads it after its own run) walks these rows: they
  // are its to free, at its end. Freed here, it would walk freed memory.
  if (active_.load()) return;
  rows_.clear();
  local_ = nullptr;
  emptyList();
}

void Propagation::startPropagation(std::uint32_t endCriteria, std::uint32_t timeLimit, std::uint32_t operation,
                                   std::uint32_t propagateFlag, std::uint32_t keepTable, std::uint32_t startQuorumType) {
  const char* fn = "Propagation::startPropagation";
  std::lock_guard<std::mutex> dg(driver_mu_);
  // This start's parameters, under mu_.
  auto takeParameters = [&] {
    end_ = endCriteria;
    time_limit_ = timeLimit;
    operation_ = operation;
    propagate_ = propagateFlag != 0;
    keep_ = keepTable != 0;
    quorum_type_ = startQuorumType;
    complete_ = false;
    active_ = true;
    ++run_gen_;
  };
  if (driver_) {
    // A driver still in its cycles serves this start: it takes the new
    // parameters at its next evaluation and does not end on what it decided
    // before (endRun). One whose run is over (it may still be fetching a
    // configuration or freeing its table) is waited for and a new one runs:
    // left alone, it would end without this start's run, and the starter
    // would read that run's outcome and the table it freed.
    {
      std::lock_guard<std::mutex> g(mu_);
      if (driver_->getRunning() && !finishing_) {
        takeParameters();
        return;
      }
    }
    driver_->join();
    driver_.reset();
  }
  bool localMissing = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    takeParameters();
    finishing_ = false;
    try {
      if (rows_.empty()) {
        initPropagTable(static_cast<std::uint32_t>(std::time(nullptr)));
        norq_rmf2v::RMVerUpd* vu = rcp_->obtainVerUpd();
        int n = -1;
        try {
          n = lookupNodeNumberFromTree(local_id_, vu);
        } catch (...) {
          rcp_->releaseVerUpd();
          throw;
        }
        rcp_->releaseVerUpd();
        localMissing = n < 0;
      }
    } catch (...) {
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
  if (localMissing) DMGException(fn, __LINE__, __FILE__, 13, 119, static_cast<unsigned long long>(local_id_));
  if (!local_)
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "\"No local interfaces are in the configuration\"", -1);
  try {
    driver_ = std::make_unique<PropagationThread>();
    driver_->setParms(this);
    driver_->start(this);
  } catch (...) {
    driver_.reset();
    active_ = false;
    freePropagTable();
    throw;
  }
}

bool Propagation::endRun(std::uint32_t seenGeneration) {
  std::lock_guard<std::mutex> g(mu_);
  if (run_gen_ != seenGeneration) return false;
  finishing_ = true;
  return true;
}

void Propagation::finishRun() {
  std::lock_guard<std::mutex> g(mu_);
  finishing_ = true;
}

void Propagation::freeTableAfterRun(std::uint32_t seenGeneration) {
  std::lock_guard<std::mutex> g(mu_);
  if (keep_.load() || run_gen_ != seenGeneration) return;
  rows_.clear();
  local_ = nullptr;
  emptyList();
}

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

int Propagation::stopPropagation() {
  {
    std::lock_guard<std::mutex> dg(driver_mu_);
    if (!driver_ || !active_.load()) return 0;
    driver_->setStopFlag();
  }
  waitCompletion();
  return 1;
}

// "PropagCleanup" runs on the shared schedule: it never waits for the driver
// object's lock. Whoever holds it (a start, a stop, a wait) joins a finished
// driver itself.
void Propagation::cleanupThread() {
  std::unique_lock<std::mutex> dg(driver_mu_, std::try_to_lock);
  if (!dg.owns_lock()) return;
  if (driver_ && !driver_->getRunning()) {
    driver_->join();
    driver_.reset();
  }
}

void Propagation::stubThreadCleanup(void* propagation) { static_cast<Propagation*>(propagation)->cleanupThread(); }

}  // namespace dmg
