#include "domainmgrd/remote/tav_target.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/ping/ping_collection.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

std::string lookupDNSname(const char* name) {
  if (!name) name = "";
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1) return name;
  // The host look-up gives a name's IPv4 addresses, the ones the echo
  // requests of a run reach: an IPv6 address taken first would leave a node
  // that answers over IPv4 unreachable.
  std::vector<char> work(1024);
  hostent entry{}, *h = nullptr;
  int err = 0, rc;
  while ((rc = gethostbyname_r(name, &entry, work.data(), work.size(), &h, &err)) == ERANGE) work.resize(work.size() * 2);
  if (rc != 0 || !h || !h->h_addr_list || !h->h_addr_list[0])
    DMGException("TAVTargetInfo::lookupDNSname", __LINE__, __FILE__, 23, kMsgUnresolved, name, hstrerror(err));
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(h->h_addrtype, h->h_addr_list[0], text, sizeof text);
  return text;
}

TAVTargetInfo::TAVTargetInfo(const char* name, std::uint64_t nodeId, const char* const* addrs, int numAddrs)
    : name_(name ? name : ""), node_id_(nodeId) {
  for (int i = 0; i < numAddrs; ++i) addIpAddr(addrs[i], 0);
}

void TAVTargetInfo::addIpAddr(const char* addr, int type) {
  if (type != 0 && type != 1 && type != 2) return;
  std::string a = lookupDNSname(addr);
  if (type == 0) {
    addrs_.insert(addrs_.begin() + last_ip_index_, a);
    ++last_ip_index_;
  } else if (type == 1) {
    addrs_.insert(addrs_.begin(), a);
    ++last_ip_index_;
  } else {
    addrs_.push_back(a);
  }
}

int TAVTargetInfo::setCurIpAddr(const char* addr) {
  for (int i = 0; i < getNumIpAddrs(); ++i)
    if (addr && addrs_[i] == addr) {
      ip_index_ = i;
      return 1;
    }
  return 0;
}

int TAVTargetInfo::matchIpAddr(const char* addr) const {
  for (const std::string& a : addrs_)
    if (addr && a == addr) return 1;
  return 0;
}

void TAVTargetInfo::nextIpIndex() {
  int n = getNumIpAddrs();
  if (n == 0 || ip_index_ >= n) return;
  if (++ip_index_ < n) return;
  ++retry_cnt_;
  if ((retry_cnt_ <= 1 && n >= 2) || (retry_cnt_ <= 3 && n == 1)) ip_index_ = 0;
}

void TAVTargetInfo::checkIfTargetLocal(const std::vector<std::string>& local) {
  local_ = false;
  for (const std::string& l : local)
    if (matchIpAddr(l.c_str())) local_ = true;
}

void TAVTargetInfo::doOperation(TAVACSessionV1*, norq_rmf::RMErrorList*, void*) { setState(TGT_DONE); }

TAVTargetVector::TAVTargetVector(unsigned initialNumber) : norq_rmf::RMErrorList(8) { targets_.reserve(initialNumber); }
TAVTargetVector::~TAVTargetVector() = default;

void TAVTargetVector::addTarget(TAVTargetInfo* t) { targets_.emplace_back(t); }

void TAVTargetVector::removeTargetByIndex(unsigned i) {
  if (i < targets_.size()) targets_.erase(targets_.begin() + i);
}

void TAVTargetVector::removeTargetByNodeId(std::uint64_t id) {
  for (std::size_t i = 0; i < targets_.size();)
    if (targets_[i]->getNodeId() == id) targets_.erase(targets_.begin() + static_cast<long>(i));
    else ++i;
}

TAVTargetInfo* TAVTargetVector::getTargetByNodeId(std::uint64_t id) const {
  for (const auto& t : targets_)
    if (t->getNodeId() == id) return t.get();
  return nullptr;
}

std::vector<std::string> TAVTargetVector::localAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN];
    if (i->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    else if (i->ifa_addr->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    out.push_back(text);
  }
  freeifaddrs(list);
  return out;
}

namespace {

struct SessionThreadInfo {
  std::unique_ptr<ParallelSessionThread> thread;
  bool inUse = false;
};

}  // namespace

void TAVTargetVector::doParallelOperation(void* data, const char* helpmsg) {
  PingCollection pings;
  trace_point(376, "parallel operation %s on %d targets", helpmsg ? helpmsg : "", getNumTargets());
  std::vector<SessionThreadInfo> slots(kMaxSessionThreads);
  int active = 0, finished = 0, idle = 0, visit = 0;
  auto join_all = [&] {
    pings.termPing();
    for (SessionThreadInfo& s : slots)
      if (s.inUse && s.thread) s.thread->join();
    slots.clear();
  };
  try {
    for (auto& t : targets_) t->init();
    std::vector<std::string> local = localAddresses();
    for (auto& t : targets_) t->checkIfTargetLocal(local);
    for (auto& t : targets_) t->resetIpIndex();
    for (bool added = true; added;) {
      added = false;
      for (auto& t : targets_) {
        if (!t->isEnabled()) continue;
        const char* a = t->getCurIpAddr();
        if (!a) continue;
        if (pings.findTarget(a)) continue;
        pings.addTarget(a, t.get(), 0);
        added = true;
        t->nextIpIndex();
      }
    }
    // An enabled target with no address of its own can never be pinged: it
    // counts as unreachable at once (left in its first state it would keep
    // the run from ever ending).
    for (auto& t : targets_)
      if (t->isEnabled() && t->getNumIpAddrs() == 0) t->setState(TGT_PINGED);
    auto unreachable = [&](TAVTargetInfo* t) {
      cu_error_t* e = pkg_error(20, kMsgPingFailed, "TAVTargetVector::doParallelOperation", t->getName());
      addError(t->getName(), e);
      cu_rel_error_1(e);
      t->setState(TGT_FAILED);
    };
    // With nothing to ping the run does not start: disabled targets stay as
    // they were made ready, and those without an address are unreachable.
    if (pings.getNumTargets() == 0)
      for (auto& t : targets_)
        if (t->getState() == TGT_PINGED) unreachable(t.get());
    if (pings.initPing(0, 0, 0) < 0)
      throw norq_rmf::RMOperError("TAVTargetVector::doParallelOperation", __LINE__, __FILE__, "initPing", errno);
    const char* rcv = nullptr;
    char rcv_buf[46] = {};
    int n = getNumTargets();
    auto handle = [&](TAVTargetInfo* t) {
      if (rcv && t->getState() == TGT_PINGED && t->setCurIpAddr(rcv)) t->setState(TGT_REACHABLE);
      switch (t->getState()) {
        case TGT_REACHABLE:
          if (active < kMaxSessionThreads) {
            int slot = 0;
            while (slots[slot].inUse) ++slot;
            if (!slots[slot].thread) slots[slot].thread = std::make_unique<ParallelSessionThread>();
            slots[slot].inUse = true;
            t->setThreadIndex(slot);
            slots[slot].thread->setParms(t, this, data);
            t->setState(TGT_RUNNING);
            slots[slot].thread->start(this);
            idle = 0;
            ++active;
          }
          break;
        case TGT_DONE:
        case TGT_FAILED: {
          int slot = t->getThreadIndex();
          if (slot != 255) {
            slots[slot].thread->join();
            slots[slot].inUse = false;
            --active;
            idle = 0;
          }
          t->setState(TGT_FINISHED);
          int last = n - finished - 1;
          for (int i = 0; i < n; ++i)
            if (targets_[i].get() == t && i != last) {
              std::swap(targets_[i], targets_[last]);
              break;
            }
          ++finished;
          break;
        }
        default:
          break;
      }
    };
    while (pings.getNumTargets() > 0 && finished < n) {
      if (!pings.IsPingComplete()) {
        idle = 0;
        PingTarget* r = pings.doPingReceive(nullptr);
        if (PingTarget* s = pings.getLastTargetSent()) {
          trace_point(378, "echo request to %s", s->pAddr);
          auto* t = static_cast<TAVTargetInfo*>(s->handle);
          if (t && t->getState() == TGT_NEW) t->setState(TGT_PINGED);
        }
        if (r) {
          std::snprintf(rcv_buf, sizeof rcv_buf, "%s", r->response.RespAddr);
          rcv = rcv_buf;
          trace_point(379, "echo reply from %s", rcv);
          if (auto* t = static_cast<TAVTargetInfo*>(r->handle)) handle(t);
        }
        continue;
      }
      if (idle > n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        idle = 0;
      }
      ++idle;
      visit = (visit + 1) % n;
      TAVTargetInfo* t = targets_[visit].get();
      // Still new once the pinging is over: its addresses were another
      // target's, pinged for that one; it is not reachable in its own right
      // and would otherwise never leave its first state.
      if (t->getState() == TGT_PINGED || t->getState() == TGT_NEW) unreachable(t);
      handle(t);
    }
    join_all();
  } catch (const std::exception& e) {
    join_all();
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
    addError(err);
    cu_rel_error_1(err);
  }
  trace_point(377, "parallel operation %s done", helpmsg ? helpmsg : "");
}

ParallelSessionThread::~ParallelSessionThread() {
  if (getRunning()) join();
}

void ParallelSessionThread::run(void*) {
  trace_point(381, "session thread for %s", target_->getName());
  norq_rmf::RMErrorList mine(8);
  unsigned options = MC_SESSION_OPTS_LOCAL_SCOPE;
  if (!target_->isLocal()) options |= MC_SESSION_OPTS_IP_AUTHENTICATION;
  int retries = 10;
  std::unique_ptr<TAVACSessionV1> session;
  try {
    for (;;) {
      const char* contact = target_->isLocal() ? nullptr : target_->getCurIpAddr();
      try {
        session = std::make_unique<TAVACSessionV1>(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, contact, 0u,
                                                   static_cast<mc_session_opts_t>(options));
      } catch (const TAVACOperErrorV1& e) {
        int code = e.getCode();
        if (code == 2 && --retries > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        if ((code == 39 || code == 51) && (options & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
          options &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
          continue;
        }
        throw;
      }
      mine.emptyList();
      target_->doOperation(session.get(), &mine, data_);
      session.reset();
      if (target_->getActionErrorCode() == kActionErrorNeedsPlainSession &&
          (options & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
        options &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
        target_->setState(TGT_RUNNING);
        target_->enable();
        mine.emptyList();
        continue;
      }
      break;
    }
    if (mine.getNumErrors()) mine.moveErrors(*errors_);
    if (target_->getState() == TGT_FAILING) target_->setState(TGT_FAILED);
    // An operation that neither finished nor failed got no answer: it counts
    // as failed, with an error that says so (a target left running is never
    // collected and the run would not end; one failed without an error would
    // pass for done with the callers that judge a run by its errors).
    if (target_->getState() == TGT_RUNNING)
      throw norq_rmf::RMOperError("ParallelSessionThread::run", __LINE__, __FILE__, "doOperation (no answer)", -1);
  } catch (const std::exception& e) {
    session.reset();
    cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
    DMGMapError(-1, &err);
    errors_->addError(target_->getName(), err);
    cu_rel_error_1(err);
    target_->setState(TGT_FAILED);
  }
  trace_point(382, "session thread for %s: state %d", target_->getName(), static_cast<int>(target_->getState()));
}

const char* request_action_of(TAVACCallbackBaseV1* cb) {
  auto* r = dynamic_cast<TAVACInvokeClassActionRequestV1*>(cb->getRequest());
  return r ? r->getActionName() : "";
}

void raise_request_error(const char* fn, TAVACRequestBaseV1& req) {
  if (!req.failed()) return;
  if (const cu_error_t* e = req.getError()) DMGException(fn, __LINE__, __FILE__, e);
  throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "submitRequest", req.getErrorCode());
}

void raise_response_error(const char* function, const mc_errnum_t& e) {
  norq_rmf::RMRspError rsp{static_cast<int>(e.mc_errnum), e.mc_error_msg, nullptr, 0, 0, 0};
  cu_error_t* err = DMGMapRspToError(rsp, 1);
  if (!err) err = pkg_error(static_cast<int>(e.mc_errnum), 24, function, "", e.mc_error_msg ? e.mc_error_msg : "");
  DMGError x(function, __LINE__, __FILE__, err);
  cu_rel_error_1(err);
  throw x;
}

void record_target_failure(TAVTargetInfo* t, norq_rmf::RMErrorList* errors, const std::exception& e) {
  cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
  if (errors) errors->addError(t->getName(), err);
  cu_rel_error_1(err);
  t->setState(TGT_FAILING);
}

}  // namespace dmg
