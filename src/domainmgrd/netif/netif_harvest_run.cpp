// The harvest's runs: the cycle's seams, the domain pass and its
// UpdateIPConfig to the daemon group's leader, the timed run's schedule.
#include "domainmgrd/netif/network_interface.h"

#include <cstdlib>
#include <exception>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/dmg_provider.h"
#include "domainmgrd/groups/group_host.h"
#include "domainmgrd/groups/group_services.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/netif/netif_internal.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace netif_detail {

// Held by a timed harvest for its whole run and by the class's deletion, so
// that a run never works on a deleted class.
std::recursive_mutex& harvestScheduleLock() {
  static std::recursive_mutex m;
  return m;
}

// The timed "Harvest" (and a refresh): on the class of the moment, whatever
// it was scheduled with.
void stubDoHarvest(void*) {
  std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
  NetworkInterfaceRccp* c = pNetworkInterfaceRccp.load();
  if (!c) return;
  c->timedHarvest();
}

}  // namespace netif_detail

using netif_detail::harvest_rules;
using netif_detail::harvestScheduleLock;
using netif_detail::stubDoHarvest;
using netif_detail::switch_support_active;

// A bad test value has ended the daemon at start-up (bad_test_setting).
unsigned harvestPeriodSeconds() {
  const char* v = test_setting("KZ_DMG_HARVEST_PERIOD");
  if (!v) return kHarvestPeriodSeconds;
  unsigned long n = std::strtoul(v, nullptr, 10);
  return n >= 1 && n <= 3600 ? static_cast<unsigned>(n) : kHarvestPeriodSeconds;
}

namespace {

// The answer of UpdateIPConfig on the daemon group's leader.
class UpdIpCfgCB : public TAVACClassActionCallbackV1 {
 public:
  ~UpdIpCfgCB() override { cu_rel_error_1(err_); }
  int handleCallback(TAVACResponseBaseV1* response) override {
    trace_point(0x1b9);
    auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
    if (r && r->mc_error.mc_errnum != 0) {
      cu_rel_error_1(err_);
      err_ = pkg_error(12, 78, "UpdIpCfgCB::handleCallback", r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    } else if (r && r->mc_count && r->mc_data && r->mc_data->count > 0 && r->mc_data->elements[0].type == KZ_UINT32) {
      code_ = r->mc_data->elements[0].value.val_uint32;
    }
    trace_point(0x1ba);
    return 0;
  }
  cu_error_t* getError() {
    cu_error_t* e = err_;
    err_ = nullptr;
    return e;
  }

 private:
  cu_error_t* err_ = nullptr;
  std::uint32_t code_ = 0;
};

}  // namespace

void NetworkInterfaceRccp::sendUpdateIPConfig(const std::vector<NetIfInfo>& records) {
  // The harvest's domain pass is what the trace names.
  const char* fn = "NetworkInterfaceRccp::doHarvestDomainMode";
  ValueBlock b;
  kz_structured_data_t* in = buildUpdateIPConfig(records, switch_support_active(), &b);
  UpdIpCfgCB cb;
  // Through this node's monitoring daemon in the peer domain's scope, where
  // it follows the manager's redirection to the daemon group's leader.
  TAVACSessionV1 session(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0u,
                         static_cast<mc_session_opts_t>(MC_SESSION_OPTS_SR_SCOPE));
  TAVACInvokeClassActionRequestV1 req(kNetworkInterfaceClass, "UpdateIPConfig", nullptr, 0, in);
  session.submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(&cb));
  if (req.failed()) {
    if (req.getError()) DMGException(fn, __LINE__, __FILE__, req.getError());
    DMGException(fn, __LINE__, __FILE__, 12, 78, "");
  }
  if (cu_error_t* e = cb.getError()) {
    HeldError r{e};
    DMGException(fn, __LINE__, __FILE__, e);
  }
}

void NetworkInterfaceRccp::startHarvest() {
  HarvestCycle::Seams s;
  bool local = local_;
  s.localMode = [local] { return local; };
  s.domainState = [this] {
    DomainHarvestState st;
    Domain* d = pCurrentDomain.load();
    DomainMgrProvider* p = group_services().provider.load();
    DomainMgrController* c = group_services().controller.load();
    GroupHost* host = c ? c->host() : nullptr;
    st.ready = d && p && host && pNetworkInterfaceRccp.load() == this && d->getOpState() == kOpOnline &&
               host->nodeClassExists() && !host->activeVersionChanging();
    if (!st.ready) return st;
    st.numNodes = static_cast<int>(getNodeList(tree_).size());
    st.members = static_cast<int>(p->getMemberCount());
    st.quorum = domainHasConfigQuorum();
    return st;
  };
  s.list = [] { return listKernelInterfaces(); };
  s.localPass = [this](const std::vector<KernelInterface>& kernel, bool local) {
    if (local) return harvestLocalMode(kernel);
    std::uint16_t id = 0;
    getRmcp()->getResourceClassId(kNetworkInterfaceClass, &id);
    // This node's own tree: while online the control point's tree is the
    // domain's, which holds every node's interfaces.
    Domain* d = pCurrentDomain.load();
    norq_rmf::RMTree* iw = d ? d->iwTree() : nullptr;
    if (!iw) throw norq_rmf::RMOperError("NetworkInterfaceRccp::harvestNow", __LINE__, __FILE__, "getIWTree", 0);
    lastLocal_ = harvestLocal(iw, getRmcp(), id, kernel);
  };
  s.domainPass = [this](const std::vector<KernelInterface>&, const std::vector<KernelInterface>* baseline) {
    domainPass(baseline);
  };
  cycle_ = std::make_unique<HarvestCycle>(std::move(s));
  sched_ = group_services().scheduler.load();
}

void NetworkInterfaceRccp::domainPass(const std::vector<KernelInterface>*) {
  std::uint64_t me = getRmcp()->getNodeId();
  std::vector<CGInfo> groups = readCGInfo(tree_);
  std::vector<NetIfInfo> domain = readNetIfInfo(tree_, nodeIdSelect(me).c_str());
  // The states first, from the membership and the last pass's listing.
  reEvaluateOpStates(&domain);
  DomainPassResult res = harvestDomainPass(lastLocal_, std::move(domain), groups, harvest_rules(me));
  for (const OpStateChange& o : res.opStates)
    if (auto* r = static_cast<NetworkInterfaceRcp*>(findRcpByHandle(&o.rh))) r->setOpState(o.state);
  if (res.send.empty()) return;
  trace_info(1, "Harvest: %zu interface records differ from the domain's", res.send.size());
  sendUpdateIPConfig(res.send);
}

HarvestCycle::Outcome NetworkInterfaceRccp::harvestNow(bool forced) {
  if (!cycle_) return HarvestCycle::kNotAdmitted;
  return cycle_->doHarvest(forced);
}

HarvestCycle::Outcome NetworkInterfaceRccp::forcedHarvest() {
  bool pending = removeHarvestOperation();
  HarvestCycle::Outcome o = harvestNow(true);
  if (pending) addHarvestOperation();
  return o;
}

void NetworkInterfaceRccp::addHarvestOperation() {
  std::lock_guard<std::mutex> g(opMu_);
  if (!sched_) return;
  if (harvestOp_) sched_->removeOperation(harvestOp_);
  harvestOp_ = sched_->addOperation("Harvest", stubDoHarvest, this,
                                    norq_rmf2v::RMSchedule::after(harvestPeriodSeconds() * 1000u));
}

bool NetworkInterfaceRccp::removeHarvestOperation() {
  std::lock_guard<std::mutex> g(opMu_);
  if (!harvestOp_) return false;
  if (sched_) sched_->removeOperation(harvestOp_);
  harvestOp_ = 0;
  return true;
}

void NetworkInterfaceRccp::timedHarvest() {
  if (cycle_) cycle_->incHarvestCount();
  // The operation now running is no longer pending.
  removeHarvestOperation();
  // Never beside a domain's online or offline sequence, nor while the
  // domain class is busy: that run is skipped.
  DomainMgrController* c = group_services().controller.load();
  GroupHost* host = c ? c->host() : nullptr;
  if (!host || host->suspendStateChange()) {
    try {
      harvestNow(false);
    } catch (const std::exception& e) {
      trace_error("Harvest: %s", e.what());
    }
    if (host) host->resumeStateChange();
  } else {
    trace_info(2, "Harvest: skipped, the domain class is busy");
  }
  // The next one a period after this one ended.
  addHarvestOperation();
}

void deleteNetworkInterfaceRccp() {
  std::lock_guard<std::recursive_mutex> g(harvestScheduleLock());
  delete pNetworkInterfaceRccp.exchange(nullptr);
}

}  // namespace dmg
