// A world of managed nodes and partitions for the partition command class,
// behind the monitoring link it uses: what each node's records say, how its
// reconfiguration manager answers, and everything the class asked.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "partitionopd/sessions/monitor_link.h"

namespace partoptest {

using namespace partop;

struct FakeNode {
  kz_resource_handle_t handle{};
  std::string hostname;
  ManagedNodeInfo info;
  // The tests use 1 for up and 0 for down, and also send 127 in an event; nodeStatus() gives -1
  // for a handle it cannot find.
  int status = 1;
  HostInfo host;
  // The answer to QueryPartition (rc, errnum, elements).
  DrmAnswer query;
  // Answers to DCommand, taken in turn (the last one stays).
  std::deque<DrmAnswer> commands;
};

struct DrmCall {
  std::string node, action;
  std::vector<SdValue> input;
};

// The elements go by position: return code, dlpar, the info array, cmd, and one more integer. With
// dlpar 3 and cmd 5 the session test reads back dlparCaps 3, a dlparInfoCount of 1 (the array {7})
// and 5 for both sysCmdCaps.
inline DrmAnswer caps_answer(std::uint32_t dlpar, std::uint32_t cmd, std::vector<std::int32_t> info = {7}) {
  DrmAnswer a;
  a.response = a.data = true;
  SdValue rc;
  rc.type = KZ_INT32;
  SdValue d;
  d.type = KZ_UINT32;
  d.u = dlpar;
  SdValue arr;
  arr.type = KZ_INT32_ARRAY;
  arr.ints = std::move(info);
  SdValue c;
  c.type = KZ_UINT32;
  c.u = cmd;
  SdValue extra;
  extra.type = KZ_INT32;
  a.elements = {rc, d, arr, c, extra};
  return a;
}

// rc becomes the first element and not the answer's own rc field, so a command that failed on the
// node still looks like a call that went through.
inline DrmAnswer command_answer(std::int32_t rc, const std::string& out, const std::string& err, std::int32_t val1) {
  DrmAnswer a;
  a.response = a.data = true;
  SdValue r = SdValue::i32(rc), v = SdValue::i32(val1);
  a.elements = {r, SdValue::str(out), SdValue::str(err), v};
  return a;
}

// Stands in for the link with one mutex over the whole world, since the class calls it from its
// own threads while a test changes it. The overrides take the lock themselves; byName() and find()
// expect it to be held already.
class FakeLink : public MonitorLink {
 public:
  // Success clears the session's end code, which is what makes a later dispatch() block. A
  // non-zero local_rc or domain_rc leaves the session as it was.
  int start(Session s) override {
    std::lock_guard<std::mutex> lock(mu_);
    int rc = s == Session::kLocal ? local_rc : domain_rc;
    if (rc == 0) {
      (s == Session::kLocal ? local_up_ : domain_up_) = true;
      (s == Session::kLocal ? local_end_ : domain_end_) = 0;
    }
    return rc;
  }
  void end(Session s) override {
    std::lock_guard<std::mutex> lock(mu_);
    (s == Session::kLocal ? local_up_ : domain_up_) = false;
    (s == Session::kLocal ? local_end_ : domain_end_) = 4;
    cv_.notify_all();
  }
  bool active(Session s) const override {
    std::lock_guard<std::mutex> lock(mu_);
    return s == Session::kLocal ? local_up_ : domain_up_;
  }
  // Blocks while the end code is 0 and returns the code that ended the session: 4 after end(), 3
  // after breakLocal(). Before the first successful start the code is already 4, so it returns at
  // once.
  int dispatch(Session s) override {
    std::unique_lock<std::mutex> lock(mu_);
    int& code = s == Session::kLocal ? local_end_ : domain_end_;
    // Both sessions share cv_, so a wake-up may be meant for the other one; the predicate checks
    // this session's code again.
    cv_.wait(lock, [&] { return code != 0; });
    return code;
  }
  // Breaks the local session (its dispatch returns 3).
  void breakLocal() {
    std::lock_guard<std::mutex> lock(mu_);
    local_end_ = 3;
    local_up_ = false;
    cv_.notify_all();
  }

  int managedNodes(std::vector<ManagedNodeRow>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++managed_node_queries;
    out->clear();
    for (auto& n : nodes) out->push_back({n.handle, n.hostname, true});
    return 0;
  }
  int nodeInfo(const kz_resource_handle_t& h, ManagedNodeInfo* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (FakeNode* n = find(h)) {
      *out = n->info;
      return 0;
    }
    return 5;
  }
  int nodeStatus(const kz_resource_handle_t& h, unsigned* errnum, unsigned* attrCount) override {
    std::lock_guard<std::mutex> lock(mu_);
    *errnum = *attrCount = 0;
    FakeNode* n = find(h);
    return n ? n->status : -1;
  }
  // Keeps a borrowed pointer. Tests call the sink without holding mu_, because handling an event
  // can lead the class back into this link.
  int registerEvents(EventSink* s) override {
    std::lock_guard<std::mutex> lock(mu_);
    sink = s;
    ++registrations;
    return 0;
  }
  int fleetSensitivity(int* value) override {
    std::lock_guard<std::mutex> lock(mu_);
    *value = sensitivity;
    return 0;
  }
  int setFleetSensitivity(int value) override {
    std::lock_guard<std::mutex> lock(mu_);
    sensitivity = value;
    ++sensitivity_sets;
    return 0;
  }
  HostInfo hostInfo(const std::string& node) override {
    std::lock_guard<std::mutex> lock(mu_);
    FakeNode* n = byName(node);
    HostInfo h;
    if (n) h = n->host;
    // Set after the copy, so whether the node exists decides it, whatever the test put in
    // host.answered.
    h.answered = n != nullptr;
    return h;
  }
  DrmAnswer drmAction(const std::string& node, const char* action, const std::vector<SdValue>& input) override {
    // Copied under the lock but run after it is released, so the hook can use with() or callsOf()
    // without deadlocking on mu_.
    std::function<void()> hook;
    DrmAnswer a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the look-up, so callsOf() also shows calls to nodes that do not exist.
      calls.push_back({node, action, input});
      FakeNode* n = byName(node);
      if (!n) {
        a.rc = 5;
        return a;
      }
      // Returns before the hook and the command queue, so queries neither run on_command nor use
      // up an answer.
      if (std::string(action) == "QueryPartition") return n->query;
      if (!n->commands.empty()) {
        a = n->commands.front();
        // With answers A and B queued, successive commands get A, B, B and so on. An empty queue
        // gives a default DrmAnswer.
        if (n->commands.size() > 1) n->commands.pop_front();
      }
      hook = on_command;
    }
    if (hook) hook();
    return a;
  }

  std::vector<DrmCall> callsOf(const std::string& action) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<DrmCall> out;
    for (auto& c : calls)
      if (c.action == action) out.push_back(c);
    return out;
  }
  // f runs with mu_ held and the mutex is not recursive: f may change fields or call byName(), but
  // a method that locks, such as callsOf(), would deadlock.
  void with(const std::function<void(FakeLink&)>& f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(*this);
  }

  // The world (change it with `with` once the class runs).
  std::vector<FakeNode> nodes;
  int local_rc = 0, domain_rc = 0;
  int sensitivity = 8;
  int sensitivity_sets = 0;
  int managed_node_queries = 0;
  int registrations = 0;
  EventSink* sink = nullptr;
  std::vector<DrmCall> calls;
  std::function<void()> on_command;  // runs during each DCommand (outside the lock)

  // The pointer goes into the nodes vector, so adding or erasing nodes can invalidate it.
  FakeNode* byName(const std::string& name) {
    for (auto& n : nodes)
      if (n.hostname == name) return &n;
    return nullptr;
  }

 private:
  FakeNode* find(const kz_resource_handle_t& h) {
    for (auto& n : nodes)
      if (same_handle(n.handle, h)) return &n;
    return nullptr;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool local_up_ = false, domain_up_ = false;
  int local_end_ = 4, domain_end_ = 4;
};

// A node of machine `mtm`*`ms`, partition `lpar`, with cluster-management
// software and reachable, whose manager reports the capabilities given.
inline FakeNode node(int i, const std::string& mtm, const std::string& ms, const std::string& lpar,
                     std::uint32_t dlpar = 3, std::uint32_t cmd = 0x5) {
  // i gives the node its identity and must differ between nodes: i = 6 gives id1 7 and host name
  // "lpar6". The lpar argument is separate, so that host can be partition "2" of its machine.
  FakeNode n;
  n.handle.header = 0x10;
  n.handle.id1 = static_cast<std::uint32_t>(i + 1);
  n.hostname = "lpar" + std::to_string(i);
  n.info = {n.hostname, "HW", mtm, ms, lpar, "1.4.0"};
  n.host.osName = "Linux";
  n.host.kernelVersion = "6.1";
  n.query = caps_answer(dlpar, cmd);
  return n;
}

}  // namespace partoptest
