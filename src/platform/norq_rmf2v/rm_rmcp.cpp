/*
 * Runs a resource manager's session with the monitoring daemon and the threads, class list,
 * identity and registry trees that go with it. The connection's callbacks arrive on its I/O
 * thread, which handles notifications at once and queues requests and virtual callbacks for the
 * worker threads started by start(). Each connection has a generation number; work queued under an
 * old one is discarded when a worker reaches it, and answers carry the number of the connection
 * they belong to. The work queue is guarded by q_mu_, incoming TAV messages by msg_mu_, and
 * classes, trees, names and the class database by mu_. Shutdown ends the session first, then joins
 * the threads, then deletes the classes and finally the trees.
 */
#include "platform/norq_rmf2v/rm_rmcp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_runnable.h"
#include "proto/cdef/rm_cdb.h"
#include "proto/rm_stream/notifications.h"

namespace norq_rmf2v {

namespace {
// The manager constructed last; the destructor clears it only if it still points to the object
// being destroyed.
RMRmcp* g_rmcp = nullptr;

// A variable that is set but empty counts as unset, here and in cfg_dir().
std::string var_root() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return v && *v ? v : "/var/kz";
}
std::string cfg_dir() {
  const char* v = std::getenv("KZ_CFG_DIR");
  return v && *v ? v : var_root() + "/cfg";
}

// Trace thresholds registered with the trace library: index 0 is for errors, index 1 for
// information.
unsigned char g_levels[2];
std::once_flag g_trace_once;
void trace_init() {
  std::call_once(g_trace_once, [] {
    static const tr_category_t cats[] = {{0, "Errors", 1, 1}, {1, "Info", 1, 0}};
    tr_register_component_1("_RMF", g_levels, cats, 2);
  });
}
}  // namespace

// Levels up to 1 need an error threshold of at least 1. Higher levels are compared one lower with
// the information threshold: level 2 needs g_levels[1] to be 1 or more, level 3 needs 2 or more.
void rm_trace(int level, const char* fmt, ...) {
  trace_init();
  if (level <= 1 ? g_levels[0] < 1 : g_levels[1] < level - 1) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1("_RMF", level, fmt, ap);
  va_end(ap);
}

void rm_trace_fault(const char* what, unsigned code) { rm_trace(1, "manager fault: %s (command 0x%04x)", what, code); }

// Sends under the generation the request came with, not the current one. The result of the send is
// dropped, so the operation does not learn that its answer failed to go out.
void rm_send_response(const RMRequestContext& ctx, rmp::Bytes message) {
  if (ctx.rmcp) ctx.rmcp->sendMessage(ctx.generation, std::move(message));
}

// Stores a monitored counter or quantity in shared memory and reports where. *offset and *flags
// are written only after the store has succeeded; each earlier return leaves them untouched, so
// the caller must set their defaults beforehand.
void rm_place_monitored_value(const RMRequestContext& ctx, rm_attribute_id_t id, kz_data_type_t type,
                              const kz_value_t& value, std::uint32_t* offset, std::uint16_t* flags) {
  if (!ctx.rmcp || !ctx.rccp || type < KZ_INT32 || type > KZ_FLOAT64) return;
  const RMDynAttrDefs* d = ctx.rccp->dynAttrDef(id, ctx.rcp != nullptr);
  if (!d || (d->varType != TAV_COUNTER && d->varType != TAV_QUANTITY)) return;
  RMShmSegment& shm = ctx.rmcp->shm();
  if (shm.id() == RMShmSegment::kNoSegment) return;
  RMAttrFlags& f = ctx.rcp ? ctx.rcp->attrFlags() : ctx.rccp->attrFlags();
  std::uint64_t off = f.slot(id);
  // Offset 0 stands for "no slot" in both the flags and the allocator. A slot once recorded is
  // used again for later values of the same attribute, until rm_free_monitored_values takes it
  // back.
  if (!off) {
    off = shm.alloc();
    if (!off) {
      ctx.rmcp->segmentExhausted();
      return;
    }
    f.setSlot(id, off, type);
  }
  // A 32-bit value fills only half of the union, so it is read through the 32-bit member to keep
  // stale upper bits out. The bit pattern is kept, not converted: a KZ_FLOAT32 of 1.0 is stored as
  // 0x3f800000.
  std::uint64_t bits = type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32 ? value.val_uint32 : value.val_uint64;
  if (!shm.store(off, type, bits)) return;
  *offset = static_cast<std::uint32_t>(off);
  *flags = rmp::kMonInShm;
}

// The counterpart of rm_place_monitored_value for the ids of a request. The flags must be chosen
// the same way, resource before class, or the slots would be looked up in the wrong place; ids
// without a slot are skipped.
void rm_free_monitored_values(const RMRequestContext& ctx) {
  if (!ctx.rmcp || !ctx.rccp) return;
  RMAttrFlags& f = ctx.rcp ? ctx.rcp->attrFlags() : ctx.rccp->attrFlags();
  for (auto id : ctx.ids)
    if (std::uint64_t off = f.takeSlot(id)) ctx.rmcp->shm().free(off);
}

RMRmcp::RMRmcp(const char* name, int, const char**, int, int) : name_(name ? name : "") {
  g_rmcp = this;
  trace_init();
}

RMRmcp::~RMRmcp() {
  // Must come before the trees are deleted: it stops the threads and deletes the classes, which
  // may still hold tables of a current or retired tree. That is why the retired trees are not
  // asked about inUse() below.
  cleanup();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (own_tree_) delete tree_;
    tree_ = nullptr;
    for (norq_rmf::RMTree* t : retired_) delete t;
    retired_.clear();
  }
  if (g_rmcp == this) g_rmcp = nullptr;
}

RMRmcp* RMRmcp::instance() { return g_rmcp; }

void RMRmcp::connectionChanged(rm_conn_changed) {}

// Creates the default tree on first use, and again on the first use after setTree(nullptr). The
// manager keeps ownership of the result, which a later setTree may delete once it is no longer in
// use.
norq_rmf::RMTree* RMRmcp::getTree() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!tree_) {
    // The registry tools' setting wins, so both work on the same files.
    const char* home = std::getenv("KZ_SR_FS_HOME");
    std::string dir = home && *home ? home : var_root() + "/IW/registry/local_tree";
    tree_ = new norq_rmf::RMTree(dir.c_str());
    own_tree_ = true;
  }
  return tree_;
}

// The base version knows no classes and refuses each name; a manager that serves classes overrides
// it.
RMRccp* RMRmcp::createRCCP(const char* className, cu_error_t** err) {
  if (err) *err = norq_rmf::RMPkgCommonError(RM_CERR_CLASS_UNKNOWN, "createRCCP", className);
  return nullptr;
}

int RMRmcp::bindRCCP(RMRccp*) { return 0; }
void RMRmcp::unbindRCCP(RMRccp*) {}
void RMRmcp::asyncError(rm_async_error_level, int, cu_error_t*) {}
void RMRmcp::TAVMessageReceived(int, int, void*, unsigned) {}

// ---- threads

void RMRmcp::worker() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(q_mu_);
      q_cv_.wait(lock, [this] { return stop_workers_ || (!queue_.empty() && !draining_); });
      if (stop_workers_) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
      // Counted under the same lock as the removal from the queue, so pendingWork() and the drain
      // in termRMapiWithTimeout cannot miss work that is between the two.
      ++running_work_;
    }
    // An exception leaving a thread's function would terminate the process. Catching it here also
    // makes sure that running_work_ is decremented; otherwise later drains would wait until their
    // deadline.
    try {
      fn();
    } catch (const std::exception& e) {
      rm_trace(1, "a request thread's work ended with an exception: %s", e.what());
    } catch (...) {
      rm_trace(1, "a request thread's work ended with an exception");
    }
    {
      std::lock_guard<std::mutex> lock(q_mu_);
      --running_work_;
    }
    idle_cv_.notify_all();
  }
}

// Work posted during a drain is dropped without notice, so callers cannot rely on it being run.
void RMRmcp::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(q_mu_);
    if (draining_) return;
    queue_.push_back(std::move(fn));
  }
  q_cv_.notify_one();
}

// Hands messages over one at a time and in arrival order, even with several workers. If two
// messages are queued and worker A is inside the callback for the first, worker B returns at once
// and A's loop picks up the second.
void RMRmcp::deliverMessages() {
  std::unique_lock<std::mutex> lock(msg_mu_);
  if (delivering_) return;  // the thread delivering takes this one too
  delivering_ = true;
  while (!messages_.empty()) {
    TavMessageIn m = std::move(messages_.front());
    messages_.pop_front();
    // The lock is released during the callback so that the I/O thread can keep adding messages
    // while the manager handles this one.
    lock.unlock();
    TAVMessageReceived(static_cast<int>(m.type), static_cast<int>(m.word), m.data.empty() ? nullptr : m.data.data(),
                       static_cast<unsigned>(m.data.size()));
    lock.lock();
  }
  delivering_ = false;
}

unsigned RMRmcp::pendingWork() {
  std::lock_guard<std::mutex> lock(q_mu_);
  return static_cast<unsigned>(queue_.size()) + static_cast<unsigned>(running_work_);
}

// Adds one worker thread. The session is started from here only if initRMapi() has not got as far
// as starting a connection before; after a shutdown or a failed start, this adds a worker and
// leaves the session alone.
int RMRmcp::start(pthread_t* threadId) {
  if (!ever_init_) {
    int rc = initRMapi();
    if (rc) return rc;
  }
  std::lock_guard<std::mutex> lock(q_mu_);
  workers_.emplace_back([this] { worker(); });
  if (threadId) *threadId = workers_.back().native_handle();
  return 0;
}

// Without a runnable this adds an ordinary worker. With one, the thread runs just that object: it
// takes nothing from the queue and is not counted in running_work_. The object must outlive the
// thread.
int RMRmcp::startCallbackThread(pthread_t* threadId, RMRunnable* runnable) {
  if (!runnable) return start(threadId);
  if (!ever_init_) {
    int rc = initRMapi();
    if (rc) return rc;
  }
  std::lock_guard<std::mutex> lock(q_mu_);
  runnable_threads_.push_back(std::make_unique<std::thread>([runnable] { runnable->runHere(nullptr); }));
  if (threadId) *threadId = runnable_threads_.back()->native_handle();
  return 0;
}

// Joins all threads started so far. It must not be called from one of them, since a thread cannot
// join itself. Runnable threads get no stop signal here, so their runHere() must return by its own
// means or the join blocks.
void RMRmcp::cleanupCallbackThreads() {
  std::vector<std::thread> workers;
  std::vector<std::unique_ptr<std::thread>> runnables;
  {
    std::lock_guard<std::mutex> lock(q_mu_);
    stop_workers_ = true;
    // The threads are moved out so that the joins run without q_mu_, which a worker needs in order
    // to finish its work and see the stop flag.
    workers.swap(workers_);
    runnables.swap(runnable_threads_);
  }
  q_cv_.notify_all();
  for (auto& t : workers)
    if (t.joinable()) t.join();
  for (auto& t : runnables)
    if (t->joinable()) t->join();
  std::lock_guard<std::mutex> lock(q_mu_);
  // Cleared after the joins so that workers started later do not exit at once.
  stop_workers_ = false;
}

// ---- session

int RMRmcp::initRMapi() {
  if (session_) return 0;
  refreshClusterInfo();
  RMConnection::Callbacks cb;
  cb.accepted = [this](std::uint64_t gen) { onAccepted(gen); };
  cb.message = [this](std::uint64_t gen, rmp::Bytes m, ByteOrder o) { onMessage(gen, std::move(m), o); };
  cb.lost = [this](std::uint64_t gen, const char* why) { onLost(gen, why); };
  conn_ = std::make_unique<RMConnection>(name_, std::move(cb));
  std::string why;
  int rc = conn_->start(&why);
  ever_init_ = true;
  if (rc) {
    rm_trace(1, "the session of %s cannot start: %s", name_.c_str(), why.c_str());
    conn_.reset();
    std::lock_guard<std::mutex> lock(mu_);
    session_error_ = why;
    return rc;
  }
  session_ = true;
  return 0;
}

std::string RMRmcp::sessionError() {
  std::lock_guard<std::mutex> lock(mu_);
  return session_error_;
}

// Ends the session within about the given time; 0 or a negative value means no waiting for running
// work. Returns 0 only if the work in hand finished and the connection stopped. Called from a
// worker, it would count its own work as running and use up the whole wait.
int RMRmcp::termRMapiWithTimeout(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  bool idle;
  {
    // Requests not yet started are dropped (the daemon fails them when the
    // connection goes); those in hand may finish and their answers go out.
    std::unique_lock<std::mutex> lock(q_mu_);
    queue_.clear();
    draining_ = true;
    idle = idle_cv_.wait_until(lock, deadline, [this] { return running_work_ == 0; });
    // The waiting workers need no wake-up here: the queue was emptied and post() refused new work
    // meanwhile, so there is nothing to take.
    draining_ = false;
  }
  bool ok = true;
  if (conn_) {
    // The connection gets what the drain left over, but at least 200 ms. With 10 seconds given and
    // 4 used by the drain, about 6000 ms remain; if the drain used them all, it still gets 200.
    int ms = static_cast<int>(std::max<long long>(
        200, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    ok = conn_->stop(ms);
    // A connection that did not stop in time is kept, so that cleanup() sees it and tries again.
    if (ok) conn_.reset();
  }
  session_ = false;
  return ok && idle ? 0 : -1;
}

void RMRmcp::initClusterInfo() {
  refreshClusterInfo();
  if (!session_) initRMapi();
}

// The order matters: with the session ended and the threads joined, no worker is still running a
// request on a class deleted below.
void RMRmcp::cleanup() {
  if (session_ || conn_) termRMapiWithTimeout(10);
  cleanupCallbackThreads();
  std::vector<RMRccp*> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Works on a copy so that mu_ is free while the destructors run, because deregisterRccp()
    // takes it and changes the list. Classes registered last are deleted first.
    left = classes_;
  }
  for (auto it = left.rbegin(); it != left.rend(); ++it) delete *it;
}

bool RMRmcp::sessionActive() const { return session_.load(); }
bool RMRmcp::connected() const { return conn_ && conn_->connected(); }
std::uint64_t RMRmcp::generation() const { return conn_ ? conn_->generation() : 0; }

bool RMRmcp::sendMessage(std::uint64_t gen, rmp::Bytes message) {
  return conn_ && conn_->send(gen, std::move(message));
}

void RMRmcp::dropConnection(std::uint64_t gen, const char* why) {
  if (conn_) conn_->drop(gen, why);
}

void RMRmcp::segmentExhausted() {
  if (conn_) conn_->send(conn_->generation(), rmp::make_shmseg_exhausted());
}

int RMRmcp::sendTAVMessage(int type, int word, const void* data, unsigned length) {
  if (!conn_ || !conn_->connected()) return -1;
  rmp::Bytes d;
  if (data && length) d.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
  return conn_->send(conn_->generation(), rmp::make_tav_message(rmp::kNotMessageToTav, static_cast<std::uint32_t>(type),
                                                              static_cast<std::uint32_t>(word), d))
             ? 0
             : -1;
}

// ---- events of the connection (I/O thread: quick, then queued)

void RMRmcp::onAccepted(std::uint64_t) { recovery_reported_ = false; }

void RMRmcp::onMessage(std::uint64_t gen, rmp::Bytes msg, ByteOrder order) {
  rmp::View m(msg.data(), msg.size(), order);
  // The message kind is the top byte of the first word: 0x05000010 would give kind 5.
  std::uint8_t kind = static_cast<std::uint8_t>(m.u32(0) >> 24);
  if (kind == rmp::kNotification) {
    onNotification(gen, m);
    return;
  }
  // std::function needs a copyable callable, so the bytes are shared rather than captured by move;
  // copies of the callable then do not copy the message.
  auto shared = std::make_shared<rmp::Bytes>(std::move(msg));
  post([this, gen, shared, order] {
    if (gen != generation()) return;  // the connection it came on has gone
    rm_dispatch_group(this, gen, *shared, order);
  });
}

// Runs on the I/O thread. Segment changes are made here directly, so they follow the order of the
// notifications; calls into the manager's virtual methods are posted, because they may take long.
void RMRmcp::onNotification(std::uint64_t gen, const rmp::View& m) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  switch (h.code) {
    case rmp::kNotClientId: {
      // A segment attached during an earlier connection is offered again if it is still alive;
      // otherwise it is forgotten and the ready message carries kNone. The ready message goes out
      // before the connected callbacks are queued.
      std::uint32_t seg = shm_.id();
      if (seg != RMShmSegment::kNoSegment && !shm_.alive()) {
        shm_.forget();
        seg = RMShmSegment::kNoSegment;
      }
      conn_->send(gen, rmp::make_shmseg_ready(seg == RMShmSegment::kNoSegment ? rmp::kNone : seg));
      rm_trace(2, "ready sent on connection %llu (segment 0x%x)", static_cast<unsigned long long>(gen), seg);
      post([this, gen] {
        if (gen != generation()) return;
        // The manager hears of the connection before its classes do.
        connectionChanged(RM_TAV_CONNECTED);
        for (RMRccp* c : getClasses()) c->connectionChanged(RM_TAV_CONNECTED);
      });
      break;
    }
    case rmp::kNotShmSegId: {
      std::uint32_t id = m.u32(20);
      bool ok = m.ok() && shm_.attach(id);
      rm_trace(ok ? 2 : 1, "segment 0x%x %s", id, ok ? "attached" : "cannot be attached");
      break;
    }
    case rmp::kNotError: {
      std::uint32_t kind = 0, code = 0;
      if (!rmp::read_error_notification(m, &kind, &code)) break;
      if (kind == rmp::kErrKindClusterConfig) {
        post([this, code] { asyncError(RM_ASYNC_INFORMATION, static_cast<int>(code), nullptr); });
      } else {
        rejected_code_ = code;
        rm_trace(1, "the daemon rejected the manager's stream with code %u", code);
        // The daemon could not take the segment over: forget it.
        if (code == 300) shm_.forget();
        post([this, code] {
          cu_error_t* e = nullptr;
          cu_pkg_error_1(&e, static_cast<int>(code), "", RM_CATALOG, 1, 98,
                         "2610-498 The monitoring daemon rejected the resource manager's stream with code %1$d.\n",
                         static_cast<int>(code));
          asyncError(RM_ASYNC_ERROR_WARNING, static_cast<int>(code), e);
          // The error object belongs to this function and is released after the callback, so an
          // override of asyncError() must copy what it wants to keep.
          cu_rel_error_1(e);
        });
      }
      break;
    }
    case rmp::kNotRecoveryComplete: {
      std::uint16_t cid = h.class_id();
      // Recovery is reported per class, but the manager itself is told once per connection. With
      // three bound classes, three notifications give one manager callback and one for each class.
      // The flag is taken here, not in the posted work, so the first notification to arrive
      // decides; onAccepted() resets it.
      bool first = !recovery_reported_.exchange(true);
      post([this, gen, cid, first] {
        if (gen != generation()) return;
        if (first) connectionChanged(RM_TAV_RECOVERY_COMPLETE);
        for (RMRccp* c : getClasses())
          if (c->boundGeneration() == gen && c->getResourceClassId() == cid) c->connectionChanged(RM_TAV_RECOVERY_COMPLETE);
      });
      break;
    }
    case rmp::kNotMessageToRm: {
      rmp::TavMessage t;
      if (!rmp::read_tav_message(m, &t)) break;
      {
        std::lock_guard<std::mutex> lock(msg_mu_);
        // The data is copied because the queue outlives the received message. No generation is
        // kept with it, so a message that arrived before a connection loss can still be delivered
        // afterwards.
        messages_.push_back({t.type, t.word, rmp::Bytes(t.data.data(), t.data.data() + t.data.size())});
      }
      post([this] { deliverMessages(); });
      break;
    }
    default:
      rm_trace(1, "notification 0x%04x from the daemon ignored", h.code);
      break;
  }
}

void RMRmcp::onLost(std::uint64_t gen, const char*) {
  // Bindings are cleared at once rather than in the posted work. A class already bound under
  // another generation is left alone.
  for (RMRccp* c : getClasses())
    if (c->boundGeneration() == gen) c->clearBound();
  // Releases the slots but not the segment itself, which the next connection may offer to the
  // daemon again.
  shm_.freeAll();
  post([this] {
    connectionChanged(RM_TAV_DISCONNECTED);
    for (RMRccp* c : getClasses()) c->connectionChanged(RM_TAV_DISCONNECTED);
  });
}

// ---- classes

void RMRmcp::registerRccp(RMRccp* rccp) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(classes_.begin(), classes_.end(), rccp) == classes_.end()) classes_.push_back(rccp);
}

void RMRmcp::deregisterRccp(RMRccp* rccp) {
  std::lock_guard<std::mutex> lock(mu_);
  classes_.erase(std::remove(classes_.begin(), classes_.end(), rccp), classes_.end());
}

// Returns a copy, so callers can run class callbacks without holding mu_. The pointers are not
// kept alive by it: a class must not be deleted while such a list is in use.
std::vector<RMRccp*> RMRmcp::getClasses() {
  std::lock_guard<std::mutex> lock(mu_);
  return classes_;
}

RMRccp* RMRmcp::findRccpByName(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  for (RMRccp* c : classes_)
    if (std::strcmp(c->getClassName(), name) == 0) return c;
  return nullptr;
}

// Read again for each lookup, so changes to the file are seen without a restart. If the file is
// missing, empty, larger than 16 MiB or cannot be decoded, the map from the last good read stays
// in use; an absent or empty file is not traced.
void RMRmcp::loadClassDb() {
  std::string path = cfg_dir() + "/mc." + name_ + ".cdb";
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  kz::cdef::RmCdb db;
  if (bytes.empty() || bytes.size() > (16u << 20) || !kz::cdef::decode_rm_cdb(bytes.data(), bytes.size(), &db)) {
    if (!bytes.empty()) rm_trace(1, "the class database %s is damaged", path.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  class_db_.clear();
  for (auto& c : db.classes) class_db_[c.class_id] = c.name;
}

std::string RMRmcp::classNameOf(std::uint16_t classId) {
  loadClassDb();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = class_db_.find(classId);
  return it == class_db_.end() ? std::string() : it->second;
}

// Returns 0 when the class is known and -1 otherwise; id may be null if only that answer is
// wanted.
int RMRmcp::getResourceClassId(const char* className, std::uint16_t* id) {
  if (!className) return -1;
  loadClassDb();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [cid, n] : class_db_)
    if (n == className) {
      if (id) *id = cid;
      return 0;
    }
  return -1;
}

// Fills out[0..count-1] with new handles. The generator and the counter are shared by the whole
// process and guarded by the local mutex, which is held while getNodeId() takes mu_; taking the
// two in the opposite order elsewhere could deadlock.
int RMRmcp::makeResourceHandles(std::uint16_t classId, std::uint32_t nodeNumber, int fixed, unsigned count,
                                kz_resource_handle_t* out) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static std::uint32_t counter = 0;
  if (!out) return -1;
  std::lock_guard<std::mutex> lock(mu);
  std::uint64_t node = getNodeId();
  for (unsigned i = 0; i < count; ++i) {
    kz_resource_handle_t h{};
    // The class id takes the low 13 bits and 0x4000 marks a fixed resource: class 0x0083 gives
    // 0x0083, or 0x4083 when fixed.
    h.header = static_cast<std::uint16_t>(classId & 0x1FFF);
    h.location = static_cast<std::uint16_t>(nodeNumber);
    std::uint64_t r = rng();
    if (fixed) {
      h.header = static_cast<std::uint16_t>(h.header | 0x4000);
      // Fixed handles carry the node id, low half first: 0x1122334455667788 gives id1 0x55667788
      // and id2 0x11223344. Handles of one node therefore differ only through id3 and id4.
      h.id1 = static_cast<std::uint32_t>(node);
      h.id2 = static_cast<std::uint32_t>(node >> 32);
    } else {
      h.id1 = static_cast<std::uint32_t>(r);
      h.id2 = static_cast<std::uint32_t>(r >> 32);
      // A second draw, so that id4 does not repeat the bits already used for id1.
      r = rng();
    }
    // id3 keeps its top bit clear (set only for peer-domain handles).
    h.id3 = (static_cast<std::uint32_t>(std::time(nullptr)) ^ (++counter << 20)) & 0x7FFFFFFFu;
    h.id4 = static_cast<std::uint32_t>(r) ^ counter;
    out[i] = h;
  }
  return 0;
}

// ---- identity

void RMRmcp::refreshClusterInfo() {
  cu_cluster_info_t info{};
  std::uint64_t id = 0;
  bool ok = cu_get_cluster_info_1(&info) == 0;
  bool id_ok = cu_get_node_id_1(&id) == 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (ok) {
    cluster_name_ = info.cu_cluster_name[0] ? info.cu_cluster_name : "IW";
    cluster_id_ = info.cu_cluster_ID[0] ? info.cu_cluster_ID : "IW";
    node_number_ = static_cast<std::uint32_t>(info.cu_node_number);
  }
  if (id_ok) node_id_ = id;
  // Set even after a failure, so the getters do not repeat the query on each call; a later refresh
  // can still fill in the values.
  ident_read_ = true;
}

std::uint64_t RMRmcp::getNodeId() {
  if (!ident_read_) refreshClusterInfo();
  std::lock_guard<std::mutex> lock(mu_);
  return node_id_;
}

std::uint32_t RMRmcp::getNodeNumber() {
  if (!ident_read_) refreshClusterInfo();
  std::lock_guard<std::mutex> lock(mu_);
  return node_number_;
}

namespace {

// A name handed out as text stays valid for the process: a caller keeps the
// pointer while a refresh on another thread takes a new name, which would
// overwrite a string's own buffer under it. Each distinct text is kept once
// (a node knows a handful of domains over its life).
const char* lasting_text(const std::string& s) {
  static std::mutex mu;
  static std::set<std::string> kept;
  std::lock_guard<std::mutex> lock(mu);
  // An insert of a known text returns the existing element. Set elements do not move when others
  // are added and nothing is erased, so the pointer stays valid.
  return kept.insert(s).first->c_str();
}

}  // namespace

const char* RMRmcp::getClusterName() {
  if (!ident_read_) refreshClusterInfo();
  std::lock_guard<std::mutex> lock(mu_);
  return lasting_text(cluster_name_);
}

const char* RMRmcp::getClusterId() {
  if (!ident_read_) refreshClusterInfo();
  std::lock_guard<std::mutex> lock(mu_);
  return lasting_text(cluster_id_);
}

// ---- trees

norq_rmf::RMTree* RMRmcp::openClusterTree(const char* idText) {
  std::string id = idText && *idText ? idText : "IW";
  if (id.find('/') != std::string::npos || id == "." || id == "..")
    throw norq_rmf::RMOperError("RMRmcp::openClusterTree", __LINE__, __FILE__, "cluster id", EINVAL);
  return new norq_rmf::RMTree((var_root() + "/" + id + "/registry/local_tree").c_str());
}

void RMRmcp::closeClusterTree(norq_rmf::RMTree* tree) { delete tree; }

// Takes ownership of the tree. Null is allowed and makes the next getTree() create the default
// one; setting the current tree again does nothing.
void RMRmcp::setTree(norq_rmf::RMTree* tree) {
  std::vector<norq_rmf::RMTree*> unused;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (tree == tree_) return;
    // A class may still hold a table of the tree replaced: it goes once
    // nobody holds it, at this or a later switch.
    if (tree_ && own_tree_) retired_.push_back(tree_);
    tree_ = tree;
    own_tree_ = tree != nullptr;
    for (auto it = retired_.begin(); it != retired_.end();)
      if ((*it)->inUse()) {
        ++it;
      } else {
        unused.push_back(*it);
        it = retired_.erase(it);
      }
  }
  // Deleted after mu_ is released, so that no tree's destructor runs under the lock.
  for (norq_rmf::RMTree* t : unused) delete t;
}

}  // namespace norq_rmf2v
