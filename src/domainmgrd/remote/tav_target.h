// Remote operations on many nodes at once. A TAVTargetInfo is one node of an
// operation (its name, node id and addresses in order of preference, and its
// state in a run); each remote operation derives from it and supplies
// doOperation. A TAVTargetVector owns its targets and is the run's error list:
// doParallelOperation first finds which targets answer an ICMP echo, then runs
// one session thread per reachable target (at most 128 at a time, each with
// its own session to the target's monitoring daemon) until every target is
// finished. The caller's thread is blocked for the run.
//
// A target's state and action error code are written by the driver, its
// session thread and the operation's callbacks: they are atomics. The error
// list keeps every error of a run (at most one or two a target).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_tavac/tavac.h"
#include "platform/norq_base/c_runnable.h"
#include "platform/norq_rmf/rm_error_list.h"

namespace dmg {

enum TgtState : std::uint8_t {
  TGT_NEW = 0,
  TGT_PINGED = 1,
  TGT_REACHABLE = 2,
  TGT_RUNNING = 3,
  TGT_DONE = 4,
  TGT_FAILING = 5,
  TGT_FAILED = 6,
  TGT_FINISHED = 7,
};

inline constexpr int kMaxSessionThreads = 128;
inline constexpr std::uint32_t kActionErrorNeedsPlainSession = 0x40010;

// An address or host name as numeric text (raises 2632-043 when it resolves to nothing).
std::string lookupDNSname(const char* name);

class TAVTargetInfo {
 public:
  // Adds each address (insert mode 0, the given order is the order of preference).
  TAVTargetInfo(const char* name, std::uint64_t nodeId, const char* const* addrs, int numAddrs);
  virtual ~TAVTargetInfo() = default;
  TAVTargetInfo(const TAVTargetInfo&) = delete;
  TAVTargetInfo& operator=(const TAVTargetInfo&) = delete;

  // Mode 255 adds nothing; 0 after the preferred ones, 1 first, 2 last.
  void addIpAddr(const char* addr, int type);
  const char* getIpAddr(int i) const { return i >= 0 && i < getNumIpAddrs() ? addrs_[i].c_str() : nullptr; }
  int getNumIpAddrs() const { return static_cast<int>(addrs_.size()); }
  const char* getCurIpAddr() const { return getIpAddr(ip_index_); }
  int setCurIpAddr(const char* addr);
  int matchIpAddr(const char* addr) const;
  void nextIpIndex();
  void resetIpIndex() {
    ip_index_ = 0;
    retry_cnt_ = 0;
  }
  void init() {
    state_ = enabled_ ? TGT_NEW : TGT_DONE;
    ip_index_ = 0;
    thread_index_ = 255;
  }
  void checkIfTargetLocal(const std::vector<std::string>& localAddrs);

  const char* getName() const { return name_.c_str(); }
  std::uint64_t getNodeId() const { return node_id_; }
  void setNodeId(std::uint64_t id) { node_id_ = id; }
  bool isEnabled() const { return enabled_; }
  void enable() { enabled_ = true; }
  void disable() { enabled_ = false; }
  bool isLocal() const { return local_; }
  std::uint32_t getActionErrorCode() const { return action_error_.load(); }
  void setActionErrorCode(std::uint32_t c) { action_error_ = c; }
  TgtState getState() const { return static_cast<TgtState>(state_.load()); }
  void setState(TgtState s) { state_ = s; }
  int getThreadIndex() const { return thread_index_; }
  void setThreadIndex(int i) { thread_index_ = i; }

  // The remote operation: called on the session thread with a started session;
  // ends with state 4 on success, 5 (with errors in `errors`) or an exception
  // on failure.
  virtual void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data);

 private:
  std::string name_;
  std::uint64_t node_id_;
  std::vector<std::string> addrs_;
  int last_ip_index_ = 0;
  int ip_index_ = 0;
  std::atomic<std::uint8_t> state_{TGT_NEW};
  int thread_index_ = 0;
  bool enabled_ = true;
  bool local_ = false;
  int retry_cnt_ = 0;
  std::atomic<std::uint32_t> action_error_{0};
};

class TAVTargetVector : public norq_rmf::RMErrorList {
 public:
  explicit TAVTargetVector(unsigned initialNumber = 0);
  ~TAVTargetVector() override;
  // Takes ownership.
  void addTarget(TAVTargetInfo* t);
  void removeTargetByIndex(unsigned i);
  void removeTargetByNodeId(std::uint64_t id);
  TAVTargetInfo* getTargetByIndex(unsigned i) const { return i < targets_.size() ? targets_[i].get() : nullptr; }
  TAVTargetInfo* getTargetByNodeId(std::uint64_t id) const;
  int getNumTargets() const { return static_cast<int>(targets_.size()); }
  // Runs every target's operation; results stay in the targets and the list.
  void doParallelOperation(void* data, const char* helpmsg);
  // The local interface addresses a run compares targets with (default:
  // this node's interfaces).
  static std::vector<std::string> localAddresses();

 private:
  std::vector<std::unique_ptr<TAVTargetInfo>> targets_;
};

// What the remote operations share: the action of a class-action request a
// callback answers, a failed request's error raised as a copy, the domain
// manager's error raised for a remote response's error, and a target's
// failure recorded under its name (state 5).
const char* request_action_of(TAVACCallbackBaseV1* cb);
void raise_request_error(const char* fn, TAVACRequestBaseV1& req);
[[noreturn]] void raise_response_error(const char* function, const mc_errnum_t& e);
void record_target_failure(TAVTargetInfo* t, norq_rmf::RMErrorList* errors, const std::exception& e);

// The thread that runs one target's operation over its own session.
class ParallelSessionThread : public norq_base::CRunnable {
 public:
  ParallelSessionThread() : norq_base::CRunnable(0, 0, 1, 1) {}
  ~ParallelSessionThread() override;
  void setParms(TAVTargetInfo* t, norq_rmf::RMErrorList* errors, void* data) {
    target_ = t;
    errors_ = errors;
    data_ = data;
  }

 protected:
  void run(void*) override;

 private:
  TAVTargetInfo* target_ = nullptr;
  norq_rmf::RMErrorList* errors_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace dmg
