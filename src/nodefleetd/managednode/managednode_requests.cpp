// What a node's own request changes on its managed node (the node
// authentication class calls these): the one-shot AllowManageRequest taken
// back, status logging stopped, a successful request making the node Managed
// (it then counts as up and leaves the reachability poll), and the peer
// domain a storage-facility partition asks for with its partner.
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>

#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/selection_text.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/managednode/node_listener.h"
#include "nodefleetd/managednode/peer_domain_setup.h"
#include "nodefleetd/taviface/node_tav_iface.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/rm_stream/rm_stream.h"

namespace nodefleet {

void ManagedNodeRccp::clearFlag(const char* hostname, int id, const char* function) {
  try {
    norq_rmf2v::lockRccp lock(this);
    Reserved r = getRcpByHostname(hostname);
    if (!r) return;
    unsigned now = id == kMnAllowManageRequest ? r->getAllowManageReqFlag() : r->getControlFlag();
    if (now != 1) return;
    removePendingTableSync();
    kz_value_t zero{};
    kz_resource_handle_t h = *r->getResourceHandle();
    write_row(table_, &h, {mnPersResAttrs[id].pName}, {&zero});
    r->attrValChngNotification(zero, id);
    if (NodeChangeListener* g = nodeGroups()) g->nodeAttrChangeCB();
    scheduleTableSync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    trace_record_error(function, e.e);
    nodefleetlog_error(function, e.e);
  }
}

void ManagedNodeRccp::resetAllowManageReqAttr(const char* hostname) {
  clearFlag(hostname, kMnAllowManageRequest, "ManagedNodeRccp::resetAllowManageReqAttr");
}

void ManagedNodeRccp::stopStatusLogging(const char* hostname) {
  clearFlag(hostname, kMnControlFlag, "ManagedNodeRccp::stopStatusLogging");
}

unsigned ManagedNodeRccp::isAllowStatusLogs(const char* hostname) {
  Reserved r = getRcpByHostname(hostname);
  return r ? r->getControlFlag() : 0;
}

void ManagedNodeRccp::reqNodeMgmtSuccCB(const char* hostname) {
  nodefleetinfo_trace("reqNodeMgmtSuccCB: Entered for %s", hostname);
  try {
    norq_rmf2v::lockRccp lock(this);
    Reserved r = getRcpByHostname(hostname);
    if (!r) return;
    std::string mode = r->getMode();
    nodefleetinfo_trace("reqNodeMgmtSuccCB: Current Mode");
    nodefleetinfo_trace("reqNodeMgmtSuccCB: Set Mode to Managed");
    removePendingTableSync();
    kz_value_t managed{};
    managed.ptr_char = const_cast<char*>("Managed");
    kz_resource_handle_t h = *r->getResourceHandle();
    write_row(table_, &h, {"Mode"}, {&managed});
    r->attrValChngNotification(managed, kMnMode);
    if (isModeMinManaged(mode.c_str())) fping_.removeHost(hostname);
    // Its status is what the monitoring daemon hears of it, not the request
    // (which came another way): a node whose messages the daemon refuses, a
    // domain key that differs, is not heard. The daemon says again what it
    // hears; a node it does not know yet follows once the table has it.
    getRmcp()->sendTAVMessage(rmp::kMsgAskManagedNodeStatus, 0, nullptr, 0);
    if (NodeChangeListener* g = nodeGroups()) g->nodeAttrChangeCB();
    scheduleTableSync();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    trace_record_error("ManagedNodeRccp::reqNodeMgmtSuccCB", e.e);
    nodefleetlog_error("ManagedNodeRccp::reqNodeMgmtSuccCB", e.e);
  }
  nodefleetinfo_trace("reqNodeMgmtSuccCB: Leaving for %s", hostname);
}

// ---- the peer domain of two storage-facility partitions

namespace {

std::atomic<double> g_nap_scale{1.0};

class TavPeerDomainOps : public PeerDomainOps {
 public:
  int status(const std::string& host, std::string* domain) override {
    return NodeTAVIface::getPeerDomainStatus(host.c_str(), domain);
  }
  int prepare(const std::string& host, const std::string& address) override {
    return NodeTAVIface::prepPeerNode(host.c_str(), address.c_str());
  }
  int make(const std::string& d, const std::string& h1, const std::string& h2) override {
    return NodeTAVIface::mkPeerDomain(d.c_str(), h1.c_str(), h2.c_str());
  }
  int start(const std::string& host) override { return NodeTAVIface::startPeerDomain(host.c_str()); }
  int add(const std::string& host, const std::string& node) override {
    return NodeTAVIface::addPeerNode(host.c_str(), node.c_str());
  }
  int remove(const std::string& host, const std::string& node) override {
    return NodeTAVIface::rmPeerNode(host.c_str(), node.c_str());
  }
  int sync(const std::string& d, const std::string& h1, const std::string& h2) override {
    return NodeTAVIface::syncPeerDomainConfig(d.c_str(), h1.c_str(), h2.c_str());
  }
  void nap(double seconds) override { ManagedNodeRccp::nap(seconds); }
};

}  // namespace

void ManagedNodeRccp::setNapScale(double scale) { g_nap_scale = scale; }

void ManagedNodeRccp::nap(double seconds) {
  nodefleetinfo_trace("nap( %.4f ) Entered", seconds);
  double s = seconds * g_nap_scale.load();
  timespec want{static_cast<time_t>(s), static_cast<long>((s - std::floor(s)) * 1e9)};
  timespec left{};
  while (::nanosleep(&want, &left) != 0) {
    if (errno != EINTR) {
      nodefleetinfo_trace("nanosleep() rc = %d, errno=%s", -1, std::strerror(errno));
      break;
    }
    want = left;
  }
  nodefleetinfo_trace("nap() Leaving");
}

int ManagedNodeRccp::setupPeerDomain(unsigned long long nodeId) {
  nodefleetinfo_trace("Entering ManagedNodeRccp::setupPeerDomain");
  nodefleetinfo_trace("Entering ManagedNodeRccp::getPeerNodeData");
  // The two nodes are looked up here; their peer-domain states, and the rest,
  // in setup_peer_domain.
  auto notFound = [] {
    nodefleetinfo_trace("Leaving ManagedNodeRccp::getPeerNodeData");
    nodefleetinfo_trace("Leaving ManagedNodeRccp::setupPeerDomain");
    return -1;
  };
  PeerPair pair;
  {
    char id[40];
    std::snprintf(id, sizeof id, "UniversalId==0x%016llx", nodeId);
    Reserved a = getFirstRcpMatchSlctStr(id);
    if (!a) return notFound();
    pair.node = a->getHostName();
    pair.nodeAddresses = a->getConnectivityIPAddrs();
    // A read that fails leaves the handler (its answer is "Status" 1), not
    // taken for a node without an image id.
    std::vector<kz_value_t> v;
    if (read_row(table_, a->getResourceHandle(), {"StorageFacilityImageID"}, &v)) {
      if (v[0].ptr_char) pair.imageId = v[0].ptr_char;
      std::free(v[0].ptr_char);
    }
  }
  if (pair.node.empty() || pair.imageId.empty()) return notFound();
  std::string sel;
  char other[96];
  std::snprintf(other, sizeof other, "UniversalId!=0x%016llx && StorageFacilityImageID==", nodeId);
  if (!sel_build(&sel, {other, sel_quoted(pair.imageId.c_str())})) return notFound();
  {
    Reserved b = getFirstRcpMatchSlctStr(sel);
    if (!b) return notFound();
    pair.partner = b->getHostName();
    pair.partnerAddresses = b->getConnectivityIPAddrs();
  }
  if (pair.partner.empty()) return notFound();
  TavPeerDomainOps ops;
  return setup_peer_domain(ops, pair);
}

}  // namespace nodefleet
