// The managed nodes' statuses: the monitoring daemon's status messages, the
// reachability poll of the MinManaged nodes, the sessions with the local
// monitoring daemon and their dispatch threads (the management servers'
// configuration events, the nodes' power status events), and the reset of
// every status when the connection to the daemon is lost.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace nodefleet {

// The thread that delivers one session's events until the session ends.
class ManagedNodeRccp::DispatchThread : public norq_rmf2v::RMRunnable {
 public:
  DispatchThread(ManagedNodeRccp* owner, bool local) : RMRunnable(0, 0, 1, 0), owner_(owner), local_(local) {}
  void run(void*) override {
    mc_sess_hndl_t s;
    {
      std::lock_guard<std::mutex> l(owner_->sessionMu_);
      s = local_ ? owner_->localSession_ : owner_->distSession_;
    }
    nodefleetinfo_trace(local_ ? "LocalTAVCBThread: Entered" : "TAVCBThread: Entered");
    int rc = mc_dispatch_1(s, MC_DISPATCH_OPTS_ASSIGN);
    nodefleetinfo_trace(local_ ? "LocalTAVCBThread: mc_dispatch rc %d" : "TAVCBThread: mc_dispatch rc %d", rc);
    bool again = false;
    {
      std::lock_guard<std::mutex> l(owner_->sessionMu_);
      mc_sess_hndl_t& mine = local_ ? owner_->localSession_ : owner_->distSession_;
      if (mine == s) {
        if (rc != MC_ESESSEND) mc_end_session_1(s);
        mine = 0;
        (local_ ? owner_->powerEventId_ : owner_->mgmtSvrEventId_) = 0;
        again = rc != MC_ESESSEND;
      }
    }
    if (again && !owner_->ending_) {
      if (local_)
        owner_->scheduleLocalTAVEventReg(30);
      else
        owner_->scheduleDTAVUpdate();
    }
    done_ = true;
  }
  bool done() const { return done_; }

 private:
  ManagedNodeRccp* owner_;
  bool local_;
  std::atomic<bool> done_{false};
};

void ManagedNodeRccp::createTAVCBThread(bool local) {
  // The objects of threads that ended go: a new one is made only a schedule's
  // interval (20 or 30 seconds) after the old one's session broke, long after
  // that thread left run().
  std::erase_if(threads_,
                [](const std::unique_ptr<norq_rmf2v::RMRunnable>& t) { return static_cast<DispatchThread*>(t.get())->done(); });
  threads_.push_back(std::make_unique<DispatchThread>(this, local));
  pthread_t tid{};
  getRmcp()->startCallbackThread(&tid, threads_.back().get());
}

void ManagedNodeRccp::endSessions() {
  std::lock_guard<std::mutex> l(sessionMu_);
  for (mc_sess_hndl_t* s : {&distSession_, &localSession_}) {
    if (*s) mc_end_session_1(*s);
    *s = 0;
  }
  mgmtSvrEventId_ = powerEventId_ = 0;
}

void ManagedNodeRccp::scheduleLocalTAVEventReg(unsigned seconds) {
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (!schedule_ || ending_) return;
  if (powerRegOp_) schedule_->removeOperation(powerRegOp_);
  powerRegOp_ = schedule_->addOperation("PowerStatusEventReg", &ManagedNodeRccp::regLocalTAVEvent, this,
                                        seconds_from_now(seconds));
}

void ManagedNodeRccp::regLocalTAVEvent(void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  if (!self || self->ending_) return;
  std::lock_guard<std::mutex> l(self->sessionMu_);
  if (self->localSession_) return;
  mc_sess_hndl_t s = 0;
  if (NodeTAVIface::startSession(nullptr, MC_SESSION_OPTS_LOCAL_SCOPE, &s) != 0) {
    cu_error_t* e = nullptr;
    cu_get_error_1(&e);
    trace_record_error("ManagedNodeRccp::regLocalTAVEvent", e);
    cu_rel_error_1(e);
    self->scheduleLocalTAVEventReg(30);
    return;
  }
  const char* names[] = {"Hostname"};
  mc_reg_rsp_t* r = nullptr;
  int rc = mc_reg_event_select_bp_2(s, &r, MC_REG_OPTS_IMMED_EVAL, "ZEQ.NodeHwCtrl", nullptr, names, 1,
                                    "PowerStatus!=PowerStatus@P", nullptr, &ManagedNodeRccp::powerStatusEventCB, self);
  bool refused = rc != 0 || (r && r->mc_error.mc_errnum != 0);
  if (refused) {
    // No hardware control class on this server (or it refused): try again later.
    if (rc != 0) {
      cu_error_t* e = nullptr;
      cu_get_error_1(&e);
      trace_record_error("ManagedNodeRccp::regLocalTAVEvent", e);
      nodefleetlog_error("ManagedNodeRccp::regLocalTAVEvent", e);
      cu_rel_error_1(e);
    }
    mc_free_response(r);
    mc_end_session_1(s);
    self->scheduleLocalTAVEventReg(30);
    return;
  }
  nodefleetinfo_trace("regLocalTAVEvent: Registration Successful");
  self->powerEventId_ = r ? r->mc_registration_id : 0;
  mc_free_response(r);
  self->localSession_ = s;
  self->createTAVCBThread(true);
}

namespace {

const mc_attribute_t* attr(const mc_event_2_t* e, const char* name) {
  for (std::uint32_t i = 0; e && i < e->mc_attr_count; ++i)
    if (e->mc_attrs[i].mc_at_name && std::strcmp(e->mc_attrs[i].mc_at_name, name) == 0) return &e->mc_attrs[i];
  return nullptr;
}

}  // namespace

void ManagedNodeRccp::powerStatusEventCB(mc_sess_hndl_t, mc_event_2_t* event, void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  try {
    norq_rmf2v::lockRccp lock(self);
    nodefleetinfo_trace("powerStatusEventCB: Entered");
    const mc_attribute_t* host = attr(event, "Hostname");
    const char* name = host && host->mc_at_dtype == KZ_CHAR_PTR ? host->mc_at_value.ptr_char : nullptr;
    if (event->mc_error.mc_errnum == 0) {
      nodefleetinfo_trace("powerStatusEventCB: event Flag %x", event->mc_event_flags);
      nodefleetinfo_trace("powerStatusEventCB: Attribute Count %d", static_cast<int>(event->mc_attr_count));
      const mc_attribute_t* ps = attr(event, "PowerStatus");
      if (ps && name) self->setPowerStatus(name, ps->mc_at_value.val_uint32);
    } else {
      std::uint32_t n = event->mc_error.mc_errnum;
      nodefleetinfo_trace("powerStatusEventCB: Error Event errnum %x", n);
      if ((n == 0x40004 || n == 0x4000A || n == 0x4000B || n == 0x4000C || n == 0x40010) && name) {
        nodefleetinfo_trace("powerStatusEventCB: Error event - Hostname %s", name);
        self->setPowerStatus(name, 127);
      }
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::powerStatusEventCB", e.e);
  }
  mc_free_response_1(event);
}

void ManagedNodeRccp::mgmtSvrCfgChngEvntCB(mc_sess_hndl_t, mc_event_2_t* event, void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  // Nothing may leave a callback of the client library: what the registry
  // throws is logged.
  try {
    norq_rmf2v::lockRccp lock(self);
    nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: Entered");
    if (event->mc_node_name)
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: Event on %s", event->mc_node_name);
    else
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: mc_node_name NULL in Evnt Rsp");
    const mc_attribute_t* h = attr(event, "Hostname");
    const char* server = h && h->mc_at_dtype == KZ_CHAR_PTR ? h->mc_at_value.ptr_char : nullptr;
    if (event->mc_error.mc_errnum != 0) {
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: Error Event errnum %x", event->mc_error.mc_errnum);
    } else {
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: event Flag %x", event->mc_event_flags);
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: Attribute Count %d", static_cast<int>(event->mc_attr_count));
      if (server) nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: ManagmentServer Name %s", server);
    }
    bool unassigned = event->mc_error.mc_errnum == 0 && (event->mc_event_flags & MC_EVENT_UNASSIGN);
    if (unassigned) nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: MC_EVENT_UNASSIGN");
    if (event->mc_error.mc_errnum == 0x40002 || unassigned) {
      nodefleetinfo_trace("mgmtSvrCfgChngEvntCB: Resource undefined");
      if (server && *server) self->rsrcUndefCB(event->mc_node_name, server);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::mgmtSvrCfgChngEvntCB", e.e);
  }
  mc_free_response_1(event);
  nodefleetinfo_trace("mgmtSvrCfgChngEvntCB leaving");
}

void ManagedNodeRccp::rsrcUndefCB(const char* nodeHostname, const char* serverName) {
  norq_rmf2v::lockRccp lock(this);
  nodefleetinfo_trace("rsrcUndefCB: Entered");
  nodefleetinfo_trace("Hostname %s and ManagementServerName %s", nodeHostname ? nodeHostname : "(null)",
                      serverName ? serverName : "(null)");
  struct Leaving {
    bool traced = true;  // an event about another server ends without it
    ~Leaving() {
      if (traced) nodefleetinfo_trace("rsrcUndefCB: Leaving");
    }
  } leaving;
  if (!nodeHostname) return;
  Reserved r = getRcpByHostname(nodeHostname);
  if (!r) return;
  std::string mine;
  {
    std::vector<kz_value_t> v;
    read_row(table_, r->getResourceHandle(), {"ManagementServer"}, &v);
    if (v[0].ptr_char && *v[0].ptr_char) mine = v[0].ptr_char;
    free_values({KZ_CHAR_PTR}, &v);
  }
  if (mine.empty()) mine = NodeTAVIface::getPrimaryHostname(nullptr);
  if (!serverName || mine != serverName) {
    leaving.traced = false;
    return;
  }
  kz_resource_handle_t h = *r->getResourceHandle();
  if (fleetCtrl_ && fleetCtrl_->isRunningOnKVQ()) {
    r = Reserved();
    removeResource(h, 0);
    if (NodeChangeListener* g = nodeGroups()) g->nodeDelOrChangeCB(nodeHostname, nullptr);
    return;
  }
  setHeartbeat(nodeHostname, 127);
  removePendingTableSync();
  if (unsigned long long id = r->getHostUniversalId()) {
    updateTAVNodeInfo(DI_TABLE_DELETE, id, nullptr, {}, {});
    kz_value_t zero{};
    write_row(table_, &h, {"UniversalId"}, {&zero});
    r->attrValChngNotification(zero, kMnUniversalId);
  }
  kz_value_t pre{};
  pre.ptr_char = const_cast<char*>("PreManaged");
  write_row(table_, &h, {"Mode"}, {&pre});
  r->attrValChngNotification(pre, kMnMode);
  if (NodeChangeListener* g = nodeGroups()) g->nodeAttrChangeCB();
  scheduleTableSync();
}

int ManagedNodeRccp::isValidEvent(const mc_event_2_t* event) {
  nodefleetinfo_trace("isValidEvent: Entered");
  if (!event || !event->mc_node_name) {
    nodefleetinfo_trace("isValidEvent: mc_node_name NULL in Event Response");
    return 0;
  }
  nodefleetinfo_trace("isValidEvent: Event on %s", event->mc_node_name);
  bool error = event->mc_error.mc_errnum != 0;
  if (error)
    nodefleetinfo_trace("isValidEvent: Error Event errnum %x", event->mc_error.mc_errnum);
  else
    nodefleetinfo_trace("isValidEvent: event Flag %x", event->mc_event_flags);
  const mc_attribute_t* h = attr(event, "Hostname");
  const char* server = h && h->mc_at_dtype == KZ_CHAR_PTR ? h->mc_at_value.ptr_char : nullptr;
  nodefleetinfo_trace("isValidEvent: ManagmentServer Name %s", server ? server : "(null)");
  if (!server || !*server) {
    nodefleetinfo_trace("isValidEvent: ManagementServer name not known");
    return error ? 1 : 0;
  }
  nodefleetinfo_trace("isValidEvent: ManagementServer name %s", server);
  int result = 0;
  try {
    Reserved r = getRcpByHostname(event->mc_node_name);
    if (r) {
      std::string mine;
      std::vector<kz_value_t> v;
      read_row(table_, r->getResourceHandle(), {"ManagementServer"}, &v);
      if (!v.empty() && v[0].ptr_char && *v[0].ptr_char) mine = v[0].ptr_char;
      if (!v.empty()) free_values({KZ_CHAR_PTR}, &v);
      nodefleetinfo_trace("isValidEvent: ManagementServer Attr %s", mine.c_str());
      if (mine.empty()) {
        mine = NodeTAVIface::getPrimaryHostname(nullptr);
        nodefleetinfo_trace("isValidEvent: Primary Hostname %s", mine.c_str());
      }
      if (mine.empty()) nodefleetinfo_trace("isValidEvent: Cannot get mgmtname");
      else nodefleetinfo_trace("isValidEvent: mgmtname %s", mine.c_str());
      result = !mine.empty() && mine == server ? 1 : 0;
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("ManagedNodeRccp::isValidEvent", e.e);
    result = 0;
  }
  nodefleetinfo_trace("isValidEvent: Leaving - %d", result);
  return result;
}

void ManagedNodeRccp::tavHearbeatMsgCB(unsigned long long nodeId, unsigned status) {
  norq_rmf2v::lockRccp lock(this);
  nodefleetinfo_trace("Entered tavHearbeatMsgCB");
  if (nodeId == 0) {
    nodefleetinfo_trace("setHeartbeat: NodeId - 0");
    return;
  }
  Reserved r = getRcpByUniversalId(nodeId);
  if (!r) {
    nodefleetinfo_trace("setHeartbeat: No ManagedNode resource with this nodeid");
    return;
  }
  r->setHeartbeat(status);
}

void ManagedNodeRccp::setHeartbeat(const char* hostname, unsigned status) {
  if (!hostname) {
    nodefleetinfo_trace("setHeartbeat: hostname NULL");
    return;
  }
  Reserved r = getRcpByHostname(hostname);
  if (!r) {
    nodefleetinfo_trace("setHeartbeat: hostname %s not a ManagedNode resource", hostname);
    return;
  }
  r->setHeartbeat(status);
  nodefleetinfo_trace("setHeartbeat: %s %d", hostname, static_cast<int>(status));
}

void ManagedNodeRccp::setPowerStatus(const char* hostname, unsigned status) {
  if (!hostname) {
    nodefleetinfo_trace("setPowerStatus: hostname NULL");
    return;
  }
  if (Reserved r = getRcpByHostname(hostname)) {
    r->setPowerStatus(status);
    nodefleetinfo_trace("setPowerStatus: %s %d", hostname, static_cast<int>(status));
  }
}

void ManagedNodeRccp::unsetStatus() {
  nodefleetinfo_trace("ManagedNodeRccp::unsetStatus Entered");
  try {
    for (const kz_resource_handle_t& h : table_->getHandles()) {
      std::vector<kz_value_t> v;
      if (!read_row(table_, &h, {"Hostname"}, &v)) continue;
      std::string host = v[0].ptr_char ? v[0].ptr_char : "";
      bool present = v[0].ptr_char != nullptr;
      free_values({KZ_CHAR_PTR}, &v);
      if (present) setHeartbeat(host.c_str(), 127);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error("unsetStatus", e.e);
    return;
  }
  nodefleetinfo_trace("ManagedNodeRccp::unsetStatus Leaving");
}

void ManagedNodeRccp::nodeStatusUpdate(void* arg) {
  auto* self = static_cast<ManagedNodeRccp*>(arg);
  if (!self || self->ending_) return;
  strent* changed = self->fping_.updateStatusAndRetChanges();
  if (changed) {
    self->sendStatusChanges(changed);
    freestrlst(changed);
  }
  self->scheduleStatusUpdates();
}

void ManagedNodeRccp::scheduleStatusUpdates() {
  unsigned seconds = fleetCtrl_ ? fleetCtrl_->getHbFrequency() : 12;
  std::lock_guard<std::mutex> l(scheduleMu_);
  if (!schedule_ || ending_) return;
  statusOp_ = schedule_->addOperation("NodeStatusUpdate", &ManagedNodeRccp::nodeStatusUpdate, this,
                                      seconds_from_now(seconds ? seconds : 1));
}

}  // namespace nodefleet
