/*
 * Builds the host class on top of two registry tables, makes the single host row if there is none,
 * and creates the resource object that serves it. The constructor opens the tables under a mounted
 * tree, reads the row back, refreshes it fully and only then starts the metrics library and the
 * monitor. Teardown runs the other way: monitor, resource object, tables. The resource object
 * reaches its row through readRow() and writeRow(), so the tables must stay open as long as it
 * lives.
 */
#include "sysgauged/host/host_rccp.h"

#include <cstdlib>
#include <memory>
#include <cstring>
#include <vector>

#include "platform/kz_metrics/kz_metrics.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/daemon/sg_trace.h"
#include "sysgauged/host/distro_info.h"
#include "sysgauged/host/host_attrs.h"
#include "sysgauged/host/host_rcp.h"
#include "sysgauged/host/host_static.h"

namespace sysgauge::host {

using namespace norq_rmf2v;

namespace {
constexpr const char* kClassTable = "/ZEQ/Host/Class";
constexpr const char* kResourceTable = "/ZEQ/Host/Resources";

// Keeps the registry tree mounted for a scope. off() may be called early and again by the
// destructor; the flag makes sure the tree is unmounted once only.
struct Mount {
  norq_rmf::RMTree* t;
  bool on = false;
  explicit Mount(norq_rmf::RMTree* tree) : t(tree) {
    t->mountTree();
    on = true;
  }
  void off() {
    if (on) t->unmountTree();
    on = false;
  }
  ~Mount() { off(); }
};
}  // namespace

HostRccp::HostRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp)
    : ClassAttributesRccp(className, type, rmcp, persClassAttrs, kNumPersClassAttrs, kNumDynClassAttrs),
      rmcp_(rmcp) {
  trace_info(100, "HostRccp: building %s", className);
  setAttributeDefs(persClassAttrs, kNumPersClassAttrs, persResAttrs, kNumPersResAttrs, dynClassAttrs, kNumDynClassAttrs,
                   dynResAttrs, kNumDynResAttrs);
  setResourceAttrRules(ResourceAttributes::rules(kNumPersResAttrs, kNumDynResAttrs, true));
  // A constructor that throws never gets its destructor run, so everything from here on is undone
  // by release() in the catch block before the exception goes on.
  try {
    norq_rmf::RMTree* tree = rmcp_->getTree();
    if (!tree) throw norq_rmf::RMOperError("HostRccp", __LINE__, __FILE__, "getTree", 0);
    Mount mount(tree);
    classTable_ = norq_rmf::RMCreateClassTable(tree, kClassTable, persClassAttrs, kNumPersClassAttrs, "Variety");
    resourceTable_ =
        norq_rmf::RMCreateResourceTable(tree, kResourceTable, persResAttrs, kNumPersResAttrs, "ResourceHandle", nullptr, 1);
    setResourceTable(resourceTable_);
    classAttrs_.setTable(classTable_);
    // An empty table means the host was never recorded: the row is made and the handles are read
    // again. On later starts the existing row, and with it the resource handle, is kept.
    std::vector<kz_resource_handle_t> rows = resourceTable_->getHandles(nullptr);
    if (rows.empty()) {
      createResource();
      rows = resourceTable_->getHandles(nullptr);
    }
    // Unmounted as soon as the tables are set up, rather than at the end of the block; the
    // destructor still covers a throw before this point.
    mount.off();
    if (rows.empty()) throw norq_rmf::RMOperError("HostRccp", __LINE__, __FILE__, "createResource", 0);
    // The variety comes from the stored row, not from a constant, so the object matches what the
    // registry holds. It is a plain number, so nothing has to be freed after readRow().
    kz_value_t variety{};
    const char* names[] = {"Variety"};
    kz_value_t* vals[] = {&variety};
    if (!readRow(&rows[0], names, vals, 1))
      throw norq_rmf::RMOperError("HostRccp", __LINE__, __FILE__, "getFieldsByKey", 0);
    host_ = new HostRcp(&rows[0], this, variety.val_uint32);
    // A full refresh brings a row kept from an earlier run up to date, for instance after a kernel
    // update. It needs resourceTable_, which is open by now.
    host_->updateConfig(1);
    mt_init();
    bootTime_ = mt_get_boottime();
    monitor_ = std::make_unique<RMMonitor>(this);
  } catch (...) {
    trace_error(101, "HostRccp: the class cannot be built");
    release();
    throw;
  }
  trace_info(102, "HostRccp: built");
}

// The monitor goes first, as its thread samples the host object; the object goes before the tables
// it reads and writes. The pointers are cleared so that nothing refers to closed tables.
void HostRccp::release() {
  monitor_.reset();
  if (host_) {
    host_->deleteRcp();
    host_ = nullptr;
  }
  if (norq_rmf::RMTree* tree = rmcp_->getTree()) {
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
  }
  classTable_ = resourceTable_ = nullptr;
  setResourceTable(nullptr);
}

HostRccp::~HostRccp() {
  trace_info(103, "HostRccp: destroying");
  monitor_.reset();
  if (host_) {
    host_->deleteRcp();
    host_ = nullptr;
  }
  if (norq_rmf::RMTree* tree = rmcp_->getTree()) {
    tree->closeTable(classTable_);
    tree->closeTable(resourceTable_);
  }
  setResourceTable(nullptr);
  // Ends the metrics library only after the monitor and the host object, which call it, are gone.
  mt_term();
  trace_info(104, "HostRccp: destroyed");
}

// Collects the static data and adds it as one row. The value array only borrows its pointers from
// the locals here (name, handle, nodes, strings), so these must live until addRow() returns.
void HostRccp::createResource() {
  HostStatic s = current_static();
  char* name = nullptr;
  rmcp_->convSysToUtf8(s.hostName.c_str(), &name);
  // Freed on every way out, a throw of the release files' reading included.
  std::unique_ptr<char, void (*)(void*)> nameHold(name, std::free);
  kz_resource_handle_t handle{};
  if (makeResourceHandles(rmcp_->getNodeNumber(), 1, 1, &handle) != 0)
    throw norq_rmf::RMOperError("createResource", __LINE__, __FILE__, "makeResourceHandles", 0);
  auto* nodes = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
  if (!nodes) throw norq_rmf::RMOperError("createResource", __LINE__, __FILE__, "malloc", ENOMEM);
  std::unique_ptr<kz_array_t, void (*)(void*)> nodesHold(nodes, std::free);
  nodes->count = 1;
  nodes->elements[0].val_uint64 = rmcp_->getNodeId();
  Distro d = distro_info();
  std::string arch = architecture(s.machine);
  // Zeroed first, so the columns not set below, such as kEntProcCapacity and kNumOnVProcessors,
  // are stored as 0.
  kz_value_t v[kNumPersResAttrs] = {};
  v[kName].ptr_char = name;  // none when the host name cannot be converted
  v[kResourceHandle].ptr_rsrc_handle = &handle;
  v[kVariety].val_uint32 = 2;
  v[kNodeIDs].ptr_array = nodes;
  v[kNumProcessors].val_uint32 = s.numProcessors;
  v[kRealMemSize].val_int64 = s.realMemSize;
  v[kOSName].ptr_char = const_cast<char*>(s.osName.c_str());
  v[kKernelVersion].ptr_char = const_cast<char*>(s.kernelVersion.c_str());
  v[kDistributionName].ptr_char = const_cast<char*>(d.name.c_str());
  v[kDistributionVersion].ptr_char = const_cast<char*>(d.version.c_str());
  v[kArchitecture].ptr_char = const_cast<char*>(arch.c_str());
  v[kNumOnlineProcessors].val_uint32 = s.numOnlineProcessors;
  const char* names[kNumPersResAttrs];
  const kz_value_t* ptrs[kNumPersResAttrs];
  kz_data_type_t types[kNumPersResAttrs];
  // Attribute ids are positions in persResAttrs, so one index links name, value and type.
  // Reordering the table without the enum would store values under the wrong column.
  for (int i = 0; i < kNumPersResAttrs; ++i) {
    names[i] = persResAttrs[i].pName;
    ptrs[i] = &v[i];
    types[i] = persResAttrs[i].dataType;
  }
  resourceTable_->addRow(names, ptrs, types, kNumPersResAttrs);
  trace_info(105, "HostRccp: the host resource was made");
}

// The row is looked up by its resource handle; the const_cast is needed only because the value
// type has no const pointer member.
bool HostRccp::readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values,
                       unsigned n) {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  return resourceTable_->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, n);
}

// Unlike readRow(), a missing row is an exception here, so a caller cannot take a lost write for a
// success.
void HostRccp::writeRow(const kz_resource_handle_t* handle, const char* const* names, const kz_value_t* const* values,
                        unsigned n) {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  if (!resourceTable_->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, n))
    throw norq_rmf::RMCommonError("HostRccp::writeRow", __LINE__, __FILE__, kErrNoHandle);
}

void HostRccp::validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                       unsigned count) {
  // Every handle gets its own answer, with a null error if a resource object has it; an unknown
  // handle does not stop the check of the others.
  for (unsigned i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorHolder h(err_no_handle());
      trace_error_object(106, "HostRccp::validateResourceHandles", h.e);
      rsp->ValidateResourceHandlesResponse(&handles[i], h.e);
    }
  }
  rsp->ResponseComplete();
}

// Answers without an error even if a refresh failed: updateConfig() traces its standard exceptions
// and does not pass them on.
void HostRccp::refreshConfig(RMSimpleResponse* rsp) {
  enumerateRcps(
      [](void*, RMRcp* r, int) -> int {
        if (auto* h = dynamic_cast<HostRcp*>(r)) h->updateConfig(1);
        return 1;
      },
      nullptr);
  rsp->SimpleResponse(nullptr);
}


// The monitoring daemon's monitoring ends with its connection: no stop will
// come for what it started, so the harvest and the samplings would run for
// nobody from then on, and be started a second time beside the old ones when
// the daemon, back, monitors again.
void HostRccp::connectionChanged(rm_conn_changed state) {
  // Other states change nothing. host_ is null until the constructor has made the object.
  if (state == RM_TAV_DISCONNECTED && host_) host_->connectionLost();
}

// An exception of the constructor passes through to the caller, so a half-built class is never
// returned.
RMRccp* initHost(const char* className, rm_object_type type, SysgaugeRmcp* rmcp) {
  return new HostRccp(className, type, rmcp);
}

}  // namespace sysgauge::host
