// The configuration propagation of one domain: which configuration version
// does every node hold, and make the newest one known. A table has one row
// per node of the domain (from the committed configuration: node ids and
// interface addresses in contact order); a driver thread pings the nodes and
// hands every node that answers to a per-node thread (at most 32 at once),
// which asks it with the class action "PropagateConfig" and merges the
// answer (its version, and the rows of the nodes it knows) into the table,
// until the end criteria hold, the time limit passes or it is stopped. Then
// the driver fetches the newer configuration when this node is behind
// (UpdateConfigOp), and, for an automatic start, brings this node online or
// offline. The same object answers "PropagateConfig" for other nodes.
//
// Locks: the object's mutex guards the table, the rows' versions, flags and
// addresses, the parameters and the driver object; row states and retry
// times are atomics written by the per-node threads. The lock is never held
// across a join or a network exchange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/norq_base/c_runnable.h"
#include "platform/norq_rmf/rm_error_list.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

class PeerDomainRcp;
class PropagationThread;

enum PropagEnd : std::uint32_t { PROPAG_END_QUORUM = 1, PROPAG_END_ALL = 2, PROPAG_END_LOCAL = 3 };
enum PropagOp : std::uint32_t { PROPAG_OP_WAIT = 0, PROPAG_OP_AUTO_ONLINE = 1 };
enum PropagState : std::uint16_t {
  PROPAG_NOT_CONTACTED = 0,
  PROPAG_PING_SENT = 1,
  PROPAG_REACHABLE = 2,
  PROPAG_IN_PROGRESS = 3,
  PROPAG_RETRY = 4,
  PROPAG_FINISHED = 5,
  PROPAG_DONE = 6,
};
inline constexpr std::uint16_t PROPAG_FLAG_STALE = 0x1, PROPAG_FLAG_ONLINE = 0x2, PROPAG_FLAG_HAS_QUORUM = 0x10;
inline constexpr std::uint64_t PROPAG_VERSION_UNSUPPORTED = 0x8000000000000000ull;
inline constexpr unsigned kMaxAnswerAddresses = 27;

struct PropagTableEntry {
  std::uint64_t nodeId = 0;
  std::uint16_t flags = 0;
  std::atomic<std::uint16_t> state{PROPAG_NOT_CONTACTED};
  std::uint64_t configVersion = 0;
  std::vector<std::string> addrs;  // contact order
  std::size_t insertPoint = 0;     // after the heartbeat and ordinary addresses
  bool hasInsertPoint = false;
  std::atomic<std::int64_t> retryTime{0};  // microseconds since the epoch
  std::uint16_t ipIndex = 0;
  std::uint16_t ipCount = 0;
  std::atomic<std::uint16_t> numTryToContact{0};
  PropagTableEntry* nextToDo = nullptr;
};

// One element of another node's answer to "PropagateConfig", as read: its
// header (kind 1: the node and the version it holds) or one node row of its
// table (kind 2: node, version, flags and at most kMaxAnswerAddresses
// addresses, each kept when it is shorter than 46 characters). Anything else
// of kind 1 or 2 is malformed; other kinds are ignored.
struct PropagAnswer {
  enum Kind { kIgnored, kHeader, kRow, kMalformed } kind = kIgnored;
  std::uint64_t node = 0, version = 0;
  std::uint32_t flags = 0;
  std::vector<std::string> addrs;
};
PropagAnswer decodePropagAnswer(const kz_structured_data_t* sd);

// The request another node sends with "PropagateConfig".
struct PropagRequest {
  bool valid = false;
  std::uint32_t kind = 0, startTime = 0, operation = 0, propagateFlag = 0, timeLimit = 0, endCriteria = 0;
  std::uint64_t senderVersion = 0;
  std::string domainName;
  bool hasQuorumType = false;
  std::uint32_t quorumType = 0;
};
PropagRequest decodePropagRequest(const kz_structured_data_t* sd);

// The key of a node's error in a propagation: "<domain>(<node id in hex>)",
// or the node id alone without a domain ("" for a domain without a name).
std::string propagation_error_key(const char* domain, std::uint64_t nodeId);

class Propagation : public norq_rmf::RMErrorList {
 public:
  Propagation(PeerDomainRcp* rcp, std::uint64_t localNodeId);
  ~Propagation() override;

  using norq_rmf::RMErrorList::addError;
  // A node's error, under propagation_error_key of `rcp`'s name (none: the
  // node id alone); the caller keeps its own error.
  void addError(PeerDomainRcp* rcp, std::uint64_t nodeId, const cu_error_t* err);

  void lock() { mu_.lock(); }
  void unlock() { mu_.unlock(); }

  // Starts a propagation; throws 2632-119 when this node is not in the
  // domain, RMOperError "No local interfaces are in the configuration" without
  // a local row. A driver still in its cycles takes the start over (all six
  // parameters, complete cleared, active set); one whose run is over is
  // waited for and a new one started, so a start always has a driver run
  // for it. May block while an ending driver fetches a configuration.
  void startPropagation(std::uint32_t endCriteria, std::uint32_t timeLimit, std::uint32_t operation,
                        std::uint32_t propagateFlag, std::uint32_t keepTable, std::uint32_t startQuorumType);
  // 1 when a propagation is active (its criteria and limit replaced), else 0.
  int updatePropagationParms(std::uint32_t endCriteria, std::uint32_t timeLimit);
  // The driver's side of a start: the number of starts so far (read under
  // the lock at each evaluation), and the end of its cycles, refused when a
  // start came after `seenGeneration` was read (the driver then goes on).
  std::uint32_t runGeneration() const { return run_gen_; }
  bool endRun(std::uint32_t seenGeneration);
  // The driver's last steps: its cycles are over whatever came (an
  // exception), and its table freed unless it is kept or a table was built
  // for a start after `seenGeneration` (an answer to another node's start).
  void finishRun();
  void freeTableAfterRun(std::uint32_t seenGeneration);
  void waitCompletion();
  int stopPropagation();
  void cleanupThread();

  // Table work (the caller holds the lock or is the only user).
  void initPropagTable(std::uint32_t startTime);
  void resetPropagTable();
  void updateNodeConfig(std::uint64_t nodeId, std::uint64_t version, std::uint32_t flags, bool replaceAddresses,
                        const std::vector<std::string>& addresses);
  // Takes the lock itself; a table a run is active on is left to that run.
  void freePropagTable();
  // One node's answer (its results in order), merged under one hold of the
  // lock, so that an evaluation sees all of it or none: a header with a
  // newer version (not for end criteria 3) makes it the latest and every row
  // stale, and the rows that follow replace their addresses; a malformed
  // result is recorded for `nodeId` as 2632-025 naming `addr`.
  void mergeAnswer(std::uint64_t nodeId, const std::string& addr, const std::vector<PropagAnswer>& results);
  std::list<std::unique_ptr<PropagTableEntry>>& table() { return rows_; }
  PropagTableEntry* findRow(std::uint64_t nodeId);
  PropagTableEntry* localRow() { return local_; }

  // The answering side of "PropagateConfig"; completes the response. With
  // `ownRowOnly` (a caller the configuration does not list) the answer is the
  // committed version and this node's own row, and nothing is propagated.
  void processMessage(int actionId, kz_structured_data_t* input, norq_rmf2v::RMActionResponse* rsp,
                      bool ownRowOnly = false);

  std::uint64_t getLatestVersion() const { return latest_.load(); }
  void setLatestVersion(std::uint64_t v) { latest_ = v; }
  std::uint32_t getOperation() const { return operation_.load(); }
  bool shouldPropagate() const { return propagate_.load(); }
  std::uint32_t getTimeLimit() const { return time_limit_.load(); }
  std::uint32_t getEndCriteria() const { return end_.load(); }
  std::uint32_t getStartTime() const { return start_time_.load(); }
  PeerDomainRcp* getRcp() const { return rcp_; }
  // The domain's name for traces ("" without a domain resource).
  const char* domainName() const;
  bool keepTable() const { return keep_.load(); }
  std::uint32_t getStartQuorumType() const { return quorum_type_.load(); }
  bool isPropagationComplete() const { return complete_.load(); }
  void setPropagationComplete() { complete_ = true; }
  void clearPropagationComplete() { complete_ = false; }
  bool isActive() const { return active_.load(); }
  void setActiveFlag(bool a) { active_ = a; }
  std::uint64_t getLocalNodeId() const { return local_id_; }
  bool changeFound() const { return change_found_.load(); }
  void clearChangeFound() { change_found_ = false; }

  static std::int64_t getTime();
  static void stubThreadCleanup(void* propagation);
  // "PropagCleanup" two seconds from now (removed again when the object goes).
  void scheduleCleanup();

 private:
  friend struct PropagationTestAccess;  // the tests' view of the local row and the driver
  void addAddress(PropagTableEntry* row, const std::string& ip, std::uint32_t heartbeat);
  PeerDomainRcp* rcp_;
  std::uint64_t local_id_;
  std::mutex mu_;
  std::list<std::unique_ptr<PropagTableEntry>> rows_;
  PropagTableEntry* local_ = nullptr;
  std::unique_ptr<PropagationThread> driver_;
  std::mutex driver_mu_;  // the driver object between start, wait and clean-up
  std::atomic<std::uint32_t> end_{PROPAG_END_QUORUM}, time_limit_{0}, operation_{0}, quorum_type_{0};
  std::atomic<bool> propagate_{false}, keep_{false}, complete_{false}, active_{false};
  std::atomic<std::uint64_t> latest_{0};
  std::atomic<std::uint32_t> start_time_{0};
  // Set by the per-node threads' merges under mu_, polled by the driver
  // without it.
  std::atomic<bool> change_found_{false};
  std::uint32_t run_gen_ = 0;  // starts so far (mu_)
  bool finishing_ = false;     // the driver has left its cycles (mu_)
  unsigned max_ip_ = 0;
  std::mutex op_mu_;
  std::uint64_t cleanup_op_ = 0;
};

class PropagationThread : public norq_base::CRunnable {
 public:
  PropagationThread() : norq_base::CRunnable(0, 0, 1, 1) {}
  ~PropagationThread() override;
  void setParms(Propagation* p) {
    propag_ = p;
    stop_ = false;
  }
  void setStopFlag() { stop_ = true; }

 protected:
  void run(void*) override;

 private:
  void followUp(bool complete, std::uint32_t q);
  Propagation* propag_ = nullptr;
  std::atomic<bool> stop_{false};
};

}  // namespace dmg
