// The network device classes: their tables, stored resources and harvests.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/netdev/netdev.h"
#include "sysgauged/netdev/netdev_attrs.h"

namespace sysgauge::netdev {

using namespace norq_rmf2v;

namespace {

constexpr unsigned kUndefinedBatch = 16;

std::string convert(SysgaugeRmcp* rmcp, const std::string& text, bool toUtf8) {
  char* out = nullptr;
  int rc = toUtf8 ? rmcp->convSysToUtf8(text.c_str(), &out) : rmcp->convUtf8ToSys(text.c_str(), &out);
  if (rc != 0 || !out) {
    std::free(out);
    throw norq_rmf::RMOperError("NetDeviceRccp", __LINE__, __FILE__, toUtf8 ? "convSysToUtf8" : "convUtf8ToSys", rc);
  }
  std::string s = out;
  std::free(out);
  return s;
}

}  // namespace

NetDeviceRccp::NetDeviceRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp,
                             const char* resourceTableName, const char* classTableName, const char* prefix,
                             DeviceKind kind, Lister lister)
    : ClassAttributesRccp(className, type, rmcp, persClassAttrs, kNumPersClassAttrs, kNumDynClassAttrs),
      rmcp_(rmcp), classTableName_(classTableName),
      resourceTableName_(resourceTableName), prefix_(prefix ? prefix : ""), kind_(std::move(kind)), lister_(lister) {
  trace_info(700, "NetDeviceRccp: building %s", className);
  setAttributeDefs(persClassAttrs, kNumPersClassAttrs, persResAttrs, kNumPersResAttrs, dynClassAttrs,
                   kNumDynClassAttrs, dynResAttrs, kNumDynResAttrs);
  setResourceAttrRules(ResourceAttributes::rules(kNumPersResAttrs, kNumDynResAttrs, false));
  kind_.prefix = prefix_;
  norq_rmf::RMTree* tree = rmcp_->getTree();
  if (!tree) throw norq_rmf::RMOperError("NetDeviceRccp", __LINE__, __FILE__, "getTree", 0);
  try {
    tree->mountTree();
    try {
      classTable_ = norq_rmf::RMCreateClassTable(tree, classTableName, persClassAttrs, kNumPersClassAttrs, "Variety");
      std::string filter;
      if (std::strcmp(rmcp_->getClusterName(), "IW") != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "NodeIDs==0x%016" PRIx64, rmcp_->getNodeId());
        filter = buf;
      }
      resourceTable_ = norq_rmf::RMCreateResourceTable(tree, resourceTableName, persResAttrs, kNumPersResAttrs,
                                                       "ResourceHandle", filter.empty() ? nullptr : filter.c_str(), 1);
      setResourceTable(resourceTable_);
      classAttrs_.setTable(classTable_);
    } catch (...) {
      tree->unmountTree();
      throw;
    }
    tree->unmountTree();
    for (const kz_resource_handle_t& h : resourceTable_->getHandles(nullptr)) {
      const char* names[] = {"Name"};
      kz_value_t v{};
      kz_value_t* ptrs[] = {&v};
      // A stored device that cannot be read fails the class rather than
      // vanish from it: its row would stay, and the next harvest would add
      // the interface a second time.
      if (!readRow(&h, names, ptrs, 1))
        throw norq_rmf::RMOperError("NetDeviceRccp", __LINE__, __FILE__, "getFieldsByKey", 0);
      std::string name = v.ptr_char ? v.ptr_char : "";
      std::free(v.ptr);
      new NetDeviceRcp(&h, this, convert(rmcp_, name, false));
    }
    doHarvest();
    monitor_ = std::make_unique<RMMonitor>(this);
  } catch (...) {
    trace_error(701, "NetDeviceRccp: %s cannot be built", className);
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
    setResourceTable(nullptr);
    classTable_ = resourceTable_ = nullptr;
    throw;
  }
  trace_info(702, "NetDeviceRccp: %s built", className);
}

NetDeviceRccp::~NetDeviceRccp() {
  monitor_.reset();
  if (norq_rmf::RMTree* tree = rmcp_->getTree()) {
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
  }
  setResourceTable(nullptr);
}

bool NetDeviceRccp::readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values,
                            unsigned n) {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  return resourceTable_->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, n);
}

void NetDeviceRccp::doHarvest() {
  lockRccp guard(this);
  std::vector<ListedDevice> listed;
  if (!lister_(&listed)) {
    // Without the list nothing is known to be gone: every resource stays.
    trace_error(703, "%s: the interfaces cannot be listed (%d)", getClassName(), errno);
    return;
  }
  std::map<std::string, NetDeviceRcp*> byName;
  enumerateRcps(
      [](void* token, RMRcp* r, int) -> int {
        if (auto* d = dynamic_cast<NetDeviceRcp*>(r))
          (*static_cast<std::map<std::string, NetDeviceRcp*>*>(token))[d->deviceName()] = d;
        return 1;
      },
      &byName);
  std::vector<std::string> existing;
  for (auto& [n, r] : byName) existing.push_back(n);
  // The plan is made over the whole listing first: a device that cannot be
  // added is traced and skipped while the others go on. Ending the listing at
  // it would leave the devices after it unmarked, and the removal of the
  // unmarked would undefine interfaces that are still there.
  HarvestPlan plan = plan_harvest(kind_, listed, existing);
  for (const ListedDevice& d : plan.seen) byName[d.name]->setStatisticsHandle(d.handle);
  int added = 0, removed = 0;
  for (const ListedDevice& d : plan.create) {
    try {
      std::string utf8 = convert(rmcp_, d.name, true);
      kz_resource_handle_t handle{};
      // Node number 0: a device's handle names no node (its NodeIDs do).
      if (makeResourceHandles(0, 1, 1, &handle) != 0)
        throw norq_rmf::RMOperError("doHarvest", __LINE__, __FILE__, "makeResourceHandles", 0);
      auto* rcp = new NetDeviceRcp(&handle, this, d.name);
      auto* nodes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
      if (!nodes) {
        rcp->deleteRcp();
        throw norq_rmf::RMOperError("doHarvest", __LINE__, __FILE__, "malloc", ENOMEM);
      }
      nodes->count = 1;
      nodes->elements[0].val_uint64 = rmcp_->getNodeId();
      kz_value_t v[4] = {};
      v[0].ptr_rsrc_handle = &handle;
      v[1].ptr_char = const_cast<char*>(utf8.c_str());
      v[2].val_uint32 = 1;
      v[3].ptr_array = nodes;
      const char* names[] = {"ResourceHandle", "Name", "Variety", "NodeIDs"};
      const kz_value_t* ptrs[] = {&v[0], &v[1], &v[2], &v[3]};
      kz_data_type_t types[] = {KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR, KZ_UINT32, KZ_UINT64_ARRAY};
      try {
        resourceTable_->addRow(names, ptrs, types, 4);
      } catch (...) {
        std::free(nodes);
        rcp->deleteRcp();
        throw;
      }
      std::free(nodes);
      rcp->setStatisticsHandle(d.handle);
      ++added;
      trace_info(704, "%s: interface %s added", getClassName(), d.name.c_str());
    } catch (const std::exception& e) {
      trace_error(705, "%s: interface %s not added: %s", getClassName(), d.name.c_str(), e.what());
    }
  }
  std::vector<kz_resource_handle_t> batch;
  for (const std::string& n : plan.remove) {
    NetDeviceRcp* rcp = byName[n];
    kz_resource_handle_t h = *rcp->getResourceHandle();
    try {
      resourceTable_->deleteRowByHandle(h);
    } catch (const std::exception& e) {
      trace_error(706, "%s: the row of %s cannot be deleted: %s", getClassName(), n.c_str(), e.what());
    }
    if (rcp->isBoundTo()) batch.push_back(h);
    if (batch.size() == kUndefinedBatch) {
      notifyResourcesUndefined(batch.data(), static_cast<unsigned>(batch.size()));
      batch.clear();
    }
    if (monitor_) monitor_->unregisterAll(rcp);
    rcp->deleteRcp();
    ++removed;
    trace_info(707, "%s: interface %s removed", getClassName(), n.c_str());
  }
  if (!batch.empty()) notifyResourcesUndefined(batch.data(), static_cast<unsigned>(batch.size()));
  if (added) classAttrs_.notify(kResourceDefined);
  if (removed) classAttrs_.notify(kResourceUndefined);
}

void NetDeviceRccp::refreshConfig(RMSimpleResponse* rsp) {
  doHarvest();
  rsp->SimpleResponse(nullptr);
}

void NetDeviceRccp::validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                            unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorHolder h(err_no_handle());
      rsp->ValidateResourceHandlesResponse(&handles[i], h.e);
    }
  }
  rsp->ResponseComplete();
}

void NetDeviceRccp::coordinatorElected(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// The monitoring daemon's monitoring ends with its connection: no stop will
// come for the samplings it started, which would run for nobody, and be
// registered a second time when the daemon, back, monitors again.
void NetDeviceRccp::connectionChanged(rm_conn_changed state) {
  if (state != RM_TAV_DISCONNECTED || !monitor_) return;
  enumerateRcps(
      [](void* token, RMRcp* r, int) -> int {
        static_cast<RMMonitor*>(token)->unregisterAll(r);
        return 1;
      },
      monitor_.get());
}


RMRccp* initEthernetDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  return new NetDeviceRccp(className, type, rmcp, "/ZEQ/EthernetDevice/Resources", "/ZEQ/EthernetDevice/Class", "eth",
                           ethernet_kind());
}
RMRccp* initTokenRingDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  return new NetDeviceRccp(className, type, rmcp, "/ZEQ/TokenRingDevice/Resources", "/ZEQ/TokenRingDevice/Class",
                           "tr", token_ring_kind());
}
RMRccp* initFDDIDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  return new NetDeviceRccp(className, type, rmcp, "/ZEQ/FDDIDevice/Resources", "/ZEQ/FDDIDevice/Class", "fi",
                           fddi_kind());
}
RMRccp* initATMDevice(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  return new NetDeviceRccp(className, type, rmcp, "/ZEQ/ATMDevice/Resources", "/ZEQ/ATMDevice/Class", "atm",
                           atm_kind());
}

}  // namespace sysgauge::netdev
