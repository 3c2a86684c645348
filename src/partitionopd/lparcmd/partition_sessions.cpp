// The session machinery of LparCmdRccp: start-up, the two built-in
// sessions and their dispatch threads, the session table's records of the
// managed nodes, their refresh and event handling, capability and host
// queries, and the timed retry of failed queries.
#include <algorithm>
#include <thread>

#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "partitionopd/messages/partop_messages.h"

namespace partop {

namespace {

enum : int { kNodeNew = 2, kNodeDelete = 4, kNodeQueryFailed = 0x20, kNodeQueryAll = 0x40 };
constexpr std::uint32_t kNoClassErr = 0x40017, kNoDrmErr = 0x30002;

void doRefresh(void* rccp) { static_cast<LparCmdRccp*>(rccp)->refreshRemoteSessions(kNodeQueryFailed); }

}  // namespace

NodeSession LparCmdRccp::builtin(int which) const {
  std::lock_guard<std::mutex> lock(builtin_mu_);
  return which == kLocal ? local_ : dtav_;
}

void LparCmdRccp::setBuiltin(int which, const std::function<void(NodeSession&)>& change) {
  std::lock_guard<std::mutex> lock(builtin_mu_);
  change(which == kLocal ? local_ : dtav_);
}

void LparCmdRccp::initCmdPrivate() {
  setBuiltin(kLocal, [](NodeSession& s) { s.setNodeFree(); });
  setBuiltin(kDomain, [](NodeSession& s) { s.setNodeFree(); });
  table_.reset();
}

void LparCmdRccp::cleanupCmdPrivate() { removeScheduler(); }

bool LparCmdRccp::startUp(int, char**) {
  started_ = false;
  initLocalSession();
  if (builtin(kLocal).state != kStateActive) {
    __VError("startUp: No local session available.");
    return false;
  }
  link_->registerEvents(this);
  assignEventCBThread(Session::kLocal);
  {
    std::lock_guard<std::mutex> lock(sched_mu_);
    if (!schedule_) schedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
  }
  addScheduler(static_cast<int>(timings_.retryMinutes));
  // The controller loop serves a stop only after start-up: a stop that comes
  // meanwhile ends the wait and skips the sessions still to be opened, so
  // that the daemon stops on SIGTERM at once.
  for (auto until = std::chrono::steady_clock::now() + timings_.startupWait;
       !stopAsked() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (stopAsked()) {
    __VTrace("startUp: a stop came before the sessions were opened");
    return false;
  }
  initDTAVSession();
  if (!stopAsked()) initRemoteSessions();
  printAllNodes();
  started_ = true;
  return true;
}

void LparCmdRccp::addScheduler(int minutes) {
  std::lock_guard<std::mutex> lock(sched_mu_);
  if (pending_ || !schedule_) return;
  pending_ = schedule_->addOperation("refreshRemoteSession", doRefresh, this,
                                     static_cast<unsigned>(minutes) * 60000u);
}

void LparCmdRccp::removeScheduler() {
  std::lock_guard<std::mutex> lock(sched_mu_);
  if (pending_ && schedule_) schedule_->removeOperation(pending_);
  pending_ = 0;
}

bool LparCmdRccp::schedulerPending() const {
  std::lock_guard<std::mutex> lock(sched_mu_);
  return pending_ != 0;
}

void LparCmdRccp::initLocalSession() {
  if (builtin(kLocal).state == kStateActive) {
    __VWarning("session has been initialized.");
    return;
  }
  int rc = link_->start(Session::kLocal);
  setBuiltin(kLocal, [&](NodeSession& s) {
    s.nodeName = "localNode0";
    s.lastStart = rc;
    if (rc == 0) s.state = kStateActive;
  });
  if (rc == 0) setFleetCtrlHBeat(20);
  else __VError("Can't start localsession rc=%d!", rc);
}

void LparCmdRccp::initDTAVSession() {
  if (builtin(kDomain).state == kStateActive) {
    __VWarning("DTAV session has been initialized.");
    return;
  }
  int rc = link_->start(Session::kDomain);
  setBuiltin(kDomain, [&](NodeSession& s) {
    s.nodeName = "DTAVsession";
    s.lastStart = rc;
    if (rc == 0) s.state = kStateActive;
  });
  if (rc == 0) assignEventCBThread(Session::kDomain);
  else __VError("Can't start dtav session rc=%d!", rc);
}

void LparCmdRccp::setFleetCtrlHBeat(int value) {
  if (builtin(kLocal).state != kStateActive) __VWarning("Inactive local session.");
  int current = 0;
  int rc = link_->fleetSensitivity(&current);
  if (rc != 0) {
    __VError("Failed to get HB Sentivity value");
    return;
  }
  __VTrace("current HB sensitivity.value=%d", current);
  if (current >= value) return;
  if (int set = link_->setFleetSensitivity(value); set != 0)
    __VError("mc_set_handle_bp (HBeat SENSITIVITY) failed rc=%d", set);
}

void LparCmdRccp::assignEventCBThread(Session s) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  std::thread& t = s == Session::kLocal ? local_thread_ : dtav_thread_;
  if (t.joinable()) t.join();
  t = std::thread([this, s] { s == Session::kLocal ? TAVdispatch(Session::kLocal) : DTAVDispatch(); });
}

int LparCmdRccp::DTAVDispatch() {
  link_->dispatch(Session::kDomain);
  link_->end(Session::kDomain);
  setBuiltin(kDomain, [](NodeSession& s) { s.state = kStateInactive; });
  return 1;
}

int LparCmdRccp::TAVdispatch(Session which) {
  int slot = which == Session::kLocal ? kLocal : kDomain;
  const char* name = which == Session::kLocal ? "localNode0" : "DTAVsession";
  __VTrace("========> Enter TAVdispatch(%s)", name);
  while (!stopping_) {
    NodeSession s = builtin(slot);
    if (s.state == kStateFree) {
      __VWarning("Node <%s> is free!", name);
      break;
    }
    if (s.state != kStateActive) break;
    __VTrace("TAVdispatch: before mc_dispatch<%s> rc=%d!", name, s.lastStart);
    int rc = link_->dispatch(which);
    __VTrace("TAVdispatch: Session disrupted <%s> rc=%d!", name, rc);
    if (rc == 4) __VTrace("\tTAVdispatch MC_ESESSEND");
    if (stopping_ || rc == 4) break;
    if (rc != 3 && rc != 5) {
      __VWarning("TAVdispatch. Unhandled case rc=%d!", rc);
      break;
    }
    // The session broke: start it again, then catch up with what changed.
    __VTrace("Active=%d", builtin(slot).active);
    link_->end(which);
    setBuiltin(slot, [](NodeSession& x) { x.state = kStateInactive; });
    for (;;) {
      if (stopping_) break;
      initLocalSession();
      if (builtin(kLocal).state == kStateActive) {
        link_->registerEvents(this);
        refreshRemoteSessions(kNodeNew | kNodeDelete);
        break;
      }
      auto until = std::chrono::steady_clock::now() + timings_.localRetry;
      while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  setBuiltin(slot, [](NodeSession& x) {
    x.active = 0;
    if (x.state == kStateActive) x.state = kStateInactive;
  });
  __VTrace("<======== Exit TAVdispatch(%s)", name);
  return 1;
}

// ---- look-ups

int LparCmdRccp::getRemSession(const kz_resource_handle_t& handle) {
  if (handle_is_zero(handle)) {
    __VWarning("Invalid resource handle!");
    return -1;
  }
  return table_.findByHandle(handle);
}

int LparCmdRccp::getRemSessionByName(const std::string& nodeName) { return table_.getSessionIndex(nodeName); }

int LparCmdRccp::getRemSession(const char* mtm, const char* ms) {
  if (!mtm && !ms) return kLocal;
  return table_.findMTMS(mtm ? mtm : "", ms ? ms : "");
}

int LparCmdRccp::getRemSession(const char* mtm, const char* ms, const char* lparId) {
  if (!mtm && !ms && !lparId) return kLocal;
  if (!mtm || !ms || !lparId) {
    __VWarning("Invalid MTMS or LparID(%s_%s, %s", mtm ? mtm : "", ms ? ms : "", lparId ? lparId : "");
    return -1;
  }
  return table_.findMTMSLPAR(mtm, ms, lparId);
}

// ---- the records

void LparCmdRccp::getSessionInfo(int slot) {
  NodeSession n = table_.get(slot);
  ManagedNodeInfo info;
  int rc = link_->nodeInfo(n.handle, &info);
  if (rc != 0) {
    __VWarning("mc_query_p_handle_bp failed. rc=%d", rc);
  } else {
    table_.update(slot, [&](NodeSession& s) {
      s.hwModel = fit(info.hwModel, kFactBytes);
      s.hwSerial = fit(info.hwSerial, kFactBytes);
      s.lparId = fit(info.lparId, kFactBytes);
      s.dvxVersion = fit(info.dvxVersion, kFactBytes);
    });
  }
  unsigned errnum = 0, attrs = 0;
  int status = link_->nodeStatus(n.handle, &errnum, &attrs);
  if (status < 0) {
    __VWarning("mc_query_d_select_bp failed. rc=%d", status);
    __VWarning("errnum%u, attr_count=%u", errnum, attrs);
    return;
  }
  table_.update(slot, [&](NodeSession& s) { s.active = status == 1 ? 1 : 0; });
}

void LparCmdRccp::getOSInfo(int slot) {
  NodeSession n = table_.get(slot);
  HostInfo h = link_->hostInfo(n.nodeName);
  if (h.rc != 0) {
    __VWarning("after mc_query_p_select_bp ret=%d", h.rc);
    return;
  }
  if (!h.answered) return;
  if (h.errnum == kNoClassErr) {
    __VWarning("ZEQ.Host is not installed on partition <%s>", n.nodeName.c_str());
    table_.update(slot, [](NodeSession& s) { s.hostClass = 0; });
  } else if (h.errnum == 0) {
    table_.update(slot, [&](NodeSession& s) {
      s.osName = fit(h.osName, kFactBytes);
      s.kernelVersion = fit(h.kernelVersion, kFactBytes);
    });
  } else {
    __VWarning("getting OS info fails <%s>", n.nodeName.c_str());
  }
}

void LparCmdRccp::setNodeInactive(int slot) { table_.update(slot, [](NodeSession& s) { s.state = kStateInactive; }); }

void LparCmdRccp::initRemoteSessions() {
  if (builtin(kLocal).state != kStateActive) {
    __VError("No local session available.");
    return;
  }
  std::vector<ManagedNodeRow> rows;
  int rc = link_->managedNodes(&rows);
  if (rc != 0) {
    __VWarning("mc_query_p_select fails rc=%d!", rc);
    return;
  }
  for (const ManagedNodeRow& r : rows)
    if (r.ok && initOneSession(r.hostname, r.handle) < 0) __VWarning("pSess Should Never be Here=0x%x", 0);
}

int LparCmdRccp::initOneSession(const std::string& nodeName, const kz_resource_handle_t& handle) {
  if (nodeName.empty()) {
    __VError("Invalid pNodeName=%s", nodeName.c_str());
    return -1;
  }
  int slot = table_.claim(nodeName, handle);
  getSessionInfo(slot);
  NodeSession n = table_.get(slot);
  if (n.dvxVersion.empty() || n.active != 1) {
    __VTrace("NOT DTAV Skip mc_session for <%s>", nodeName.c_str());
    table_.update(slot, [](NodeSession& s) {
      s.clearCaps();
      s.state = kStateInactive;
    });
    return slot;
  }
  table_.update(slot, [](NodeSession& s) {
    s.state = kStateActive;
    s.hostClass = 1;
  });
  getOSInfo(slot);
  queryDRM(slot, true);
  return slot;
}

bool LparCmdRccp::queryDRM(int slot, bool notify) {
  NodeSession n = table_.get(slot);
  if (n.state != kStateActive) {
    __VTrace("Exit queryDRM hostname<%s> inactive", n.nodeName.c_str());
    return false;
  }
  DrmAnswer a = link_->drmAction(n.nodeName, "QueryPartition", {SdValue::str("C")});
  table_.update(slot, [](NodeSession& s) {
    ++s.queries;
    s.clearCaps();
  });
  bool failed = false;
  if (a.rc != 0) {
    __VWarning("mc_invoke_action fails rc=%d", a.rc);
    failed = true;
  } else if (!a.response || (!a.data && a.errnum == 0)) {
    __VWarning("Invalid rem_rsp_array");
    failed = true;
  } else if (a.errnum == kNoDrmErr) {
    __VWarning("No DRM on partition (%s, %s)", n.osName.c_str(), n.kernelVersion.c_str());
  } else if (a.errnum == 0 && a.elements.size() > 4) {
    const auto& e = a.elements;
    table_.update(slot, [&](NodeSession& s) {
      s.dlparCaps = static_cast<std::uint32_t>(e[1].u ? e[1].u : static_cast<std::uint64_t>(e[1].i));
      s.dlparInfoCount = static_cast<std::uint32_t>(e[2].ints.size());
      s.dlparInfoFirst = e[2].ints.empty() ? 0 : e[2].ints[0];
      std::uint32_t caps = static_cast<std::uint32_t>(e[3].u ? e[3].u : static_cast<std::uint64_t>(e[3].i));
      s.sysCmdCaps1 = s.sysCmdCaps2 = caps;
    });
    NodeSession x = table_.get(slot);
    __VTrace("DRc=%d, DlparCaps=%x, RemCmdCaps1=0x%x", static_cast<int>(e[0].i), x.dlparCaps, x.sysCmdCaps1);
  } else {
    __VWarning("Invalid pdata=0x%x", 0);
    failed = true;
  }
  table_.update(slot, [&](NodeSession& s) { s.queryFailed = failed; });
  if (!failed) {
    if (!notify) {
      __VTrace("Exit queryDRM - no notify CIMOM..");
      return true;
    }
    NotifyCimom(slot);
    getOSInfo(slot);
    return true;
  }
  if (table_.get(slot).hostClass == 0) {
    __VWarning("ZEQ.Host not installed - no need to queryDRM again!");
    table_.update(slot, [](NodeSession& s) { s.queryFailed = false; });
  } else {
    addScheduler(static_cast<int>(timings_.retryMinutes));
  }
  return false;
}

void LparCmdRccp::refreshRemoteSessions(int actions) {
  if (actions & (kNodeQueryFailed | kNodeQueryAll)) {
    __VTrace("NODE_QUERY ... ");
    bool still_failed = false;
    for (int slot : table_.used()) {
      NodeSession n = table_.get(slot);
      if (n.state == kStateInactive) continue;
      if ((actions & kNodeQueryFailed) && !n.queryFailed) continue;
      queryDRM(slot, true);
      still_failed |= table_.get(slot).queryFailed;
    }
    if (!still_failed) removeScheduler();
    __VTrace("Exit refreshRemoteSession");
    return;
  }
  __VTrace("Enter refreshRemoteSession(action=%d)", actions);
  printAllNodes();
  std::vector<ManagedNodeRow> rows;
  int rc = link_->managedNodes(&rows);
  if (rc != 0) {
    __VWarning("after mc_query_p_select_bp ret=%d", rc);
    return;
  }
  if (actions & kNodeDelete) {
    __VTrace("NODE_DELETE ...");
    for (int slot : table_.used()) {
      NodeSession n = table_.get(slot);
      bool valid = std::any_of(rows.begin(), rows.end(), [&](const ManagedNodeRow& r) { return r.ok && r.hostname == n.nodeName; });
      if (valid) continue;
      // Closed first: the console then hears that the partition has no
      // capabilities left (an inactive record is notified with zeros). A
      // partition is reached through the management-domain session, so there
      // is no session of its own to end.
      __VTrace("Enter closeSession(%s, %s)", n.nodeName.c_str(), n.kernelVersion.c_str());
      table_.update(slot, [](NodeSession& s) { s.state = kStateInactive; });
      __VTrace("Exit closeSession(%s)", n.nodeName.c_str());
      NotifyCimom(slot);
      table_.update(slot, [](NodeSession& s) {
        s.clearCaps();
        s.setNodeFree();
      });
      __VTrace("\tRemove NodeSession (%s)...", n.nodeName.c_str());
    }
  }
  if (actions & kNodeNew) {
    __VTrace("NODE_NEW ...");
    for (const ManagedNodeRow& r : rows)
      if (r.ok && !r.hostname.empty() && table_.getSessionIndex(r.hostname) < 0) initOneSession(r.hostname, r.handle);
  }
  printAllNodes();
  __VTrace("Exit refreshRemoteSession");
}

void LparCmdRccp::printAllNodes() {
  for (int slot : table_.used()) {
    NodeSession n = table_.get(slot);
    __VDebug("%d=NodeName=[%s] Active=<%d>", slot, n.nodeName.c_str(), n.active);
    __VDebug("\tStatus  =%d, rc=%d", n.state, n.lastStart);
    __VDebug("\tMTMS=%s,%s", n.hwModel.c_str(), n.hwSerial.c_str());
  }
}

// ---- events

void LparCmdRccp::classEvent(int kind) {
  if (kind == 1) refreshRemoteSessions(kNodeNew);
  else if (kind == 2) refreshRemoteSessions(kNodeDelete);
  else __VTrace("Unrecognized Node class event.");
}

void LparCmdRccp::nodeEvent(const ManagedNodeEvent& e) {
  __VTrace("-- evtype=%d, errnum=%u, flags=0x%x", e.kind, e.errnum, e.flags);
  if (e.flags & 2) {
    __VTrace("Discard EVENT_EXPR_FALSE!");
    return;
  }
  if (e.flags & 4) {
    __VTrace("Discard EVENT_IMMED_EVAL");
    return;
  }
  if (e.errnum == 0 && e.attrCount && e.kind != 3) {
    __VWarning("Not ManagedNodeConfig event!");
    return;
  }
  if (e.errnum || !e.attrCount) __VWarning("event errnum=%u, attr_count=%u", e.errnum, e.attrCount);
  int slot = getRemSession(e.handle);
  if (slot < 0) {
    __VError("Can't find Session(Resource)! ");
    slot = table_.findMTMSLPAR(e.hwModel, e.hwSerial, e.lparId);
  }
  if (slot < 0) {
    __VWarning("SHOULD NEVER GET HERE: Can' find Session(%s)!", e.hostname.c_str());
    refreshRemoteSessions(kNodeNew);
    return;
  }
  table_.update(slot, [&](NodeSession& s) {
    if (!e.hostname.empty() && s.nodeName.compare(0, e.hostname.size(), e.hostname) != 0)
      s.nodeName = fit(e.hostname, kNameBytes);
    else if (!e.lparId.empty() && s.lparId.compare(0, e.lparId.size(), e.lparId) != 0)
      s.lparId = fit(e.lparId, kFactBytes);
  });
  NodeSession n = table_.get(slot);
  switch (e.status) {
    case 1:
      __VTrace("Status=ON .... current Status=%d\n", n.active);
      // The event's handle: a slot found by machine and partition belongs to
      // a resource made again, and its stored handle names one that is gone.
      // An event without a handle keeps the stored one, which still finds it.
      // The slot's name is the event's Hostname once the step above ran; an
      // empty Hostname, or one that is only the start of the slot's name,
      // would open another slot (or none) for the same partition.
      initOneSession(n.nodeName, handle_is_zero(e.handle) ? n.handle : e.handle);
      break;
    case 0:
    case 127: {
      bool was_active = n.state == kStateActive;
      setNodeInactive(slot);
      NotifyCimom(slot);
      table_.update(slot, [&](NodeSession& s) { s.active = e.status; });
      if (!was_active) refreshRemoteSessions(kNodeNew | kNodeDelete);
      break;
    }
    default:
      if (e.status != 2 && e.status != 99) __VWarning("Unknown new Status=%d", e.status);
      __VTrace("refresh NODE_NEW | NODE_DELETE)");
      refreshRemoteSessions(kNodeNew | kNodeDelete);
      break;
  }
}

// ---- the console

void LparCmdRccp::NotifyCimom(int slot) {
  NodeSession n = table_.get(slot);
  bool inactive = n.state != kStateActive;
  __VTrace("Enter NotifyCimom (%s) Active=%d", n.nodeName.c_str(), n.active);
  __VTrace("CIMDlparCaps=%u, CIMRemCmdCaps=%u", n.notifiedDlparCaps, n.notifiedCmdCaps);
  if (inactive && n.dlparCaps == 0 && n.sysCmdCaps1 == 0) {
    __VTrace("Exit NotifyCimom: Inactive node with DCaps==0!");
    return;
  }
  if (n.kernelVersion == "5.1") {
    __VTrace("Exit NotifyCimom -- Skip 5.1 ORX");
    return;
  }
  if (n.queryFailed) {
    __VTrace("ATTENTION: Exit NotifyCimom -- unfinishQuery");
    return;
  }
  std::uint32_t dcaps = n.dlparCaps, ccaps = n.sysCmdCaps1;
  if (inactive) dcaps = ccaps = 0;
  table_.update(slot, [&](NodeSession& s) {
    s.notifiedDlparCaps = dcaps;
    s.notifiedCmdCaps = ccaps;
  });
  __VTrace("DlparCaps=%u, RemCmdCaps1=%u", dcaps, ccaps);
  notifier_.notify(n.hwModel, n.hwSerial, n.lparId, dcaps, ccaps);
  __VTrace("Exit NotifyCimom");
}

}  // namespace partop
