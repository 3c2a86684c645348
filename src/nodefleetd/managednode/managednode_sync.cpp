// SyncData, the managed node's one action: the node itself is asked (through
// the "ZEQ.ManagementServer" resource that stands for this server on it) for
// its system data, and what it reports is stored as a change the manager
// makes itself, all or nothing. The whole action holds the node's lock.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dvx_common/connectivity_names.h"
#include "dvx_common/host_names.h"
#include "nodefleetd/attrs/resource_attrs.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"

namespace nodefleet {

namespace {

// The request to the node, owning its texts and arrays.
class SyncRequest {
 public:
  void u32(std::uint32_t v) { number(KZ_UINT32).val_uint32 = v; }
  void i32(std::int32_t v) { number(KZ_INT32).val_int32 = v; }
  void text(char* owned) {
    texts_.emplace_back(owned ? owned : strdup(""), &std::free);
    number(KZ_CHAR_PTR).ptr_char = texts_.back().get();
  }
  // Takes the one-block array (null: an empty one).
  void names(kz_array_t* owned) {
    if (!owned) owned = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(0)));
    arrays_.emplace_back(owned, &std::free);
    number(KZ_CHAR_PTR_ARRAY).ptr_array = owned;
  }
  kz_structured_data_t* get() {
    sd_.assign(KZ_SD_SIZE(el_.size()), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(sd_.data());
    sd->count = static_cast<std::uint32_t>(el_.size());
    for (std::size_t i = 0; i < el_.size(); ++i) sd->elements[i] = el_[i];
    return sd;
  }

 private:
  kz_value_t& number(kz_data_type_t t) {
    el_.push_back(kz_sd_element_t{});
    el_.back().type = t;
    return el_.back().value;
  }
  std::vector<kz_sd_element_t> el_;
  std::vector<std::unique_ptr<char, void (*)(void*)>> texts_;
  std::vector<std::unique_ptr<kz_array_t, void (*)(void*)>> arrays_;
  std::vector<unsigned char> sd_;
};

}  // namespace

std::string ManagedNodeRcp::getManagementServer() {
  try {
    std::vector<kz_value_t> v;
    if (!read_row(mn_->table(), getResourceHandle(), {"ManagementServer"}, &v)) return "";
    std::string s = v[0].ptr_char ? v[0].ptr_char : "";
    std::free(v[0].ptr_char);
    return s;
  } catch (...) {
    return "";
  }
}

void ManagedNodeRcp::syncData(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  norq_rmf2v::lockRcp lock(this);
  auto fail = [&](cu_error_t* e) {
    ErrorRef r(e);
    rsp->ActionErrorResponse(actionId, r.e);
  };
  if (!input || input->count != 1 || input->elements[0].value.val_uint32 != 0)
    return fail(pkg_error(kErrAction, kMsgBadActionInput, "syncData", nullptr));
  std::string host = getHostName();
  std::string server = getManagementServer();
  if (server.empty()) server = NodeTAVIface::getPrimaryHostname(nullptr);
  if (host.empty() || server.empty()) return fail(pkg_error(kErrBadSetting, kMsgNoNodeOrServerName, "syncData", nullptr));

  SyncRequest req;
  req.u32(1);
  FleetCtrlRccp* fc = mn_->fleetCtrl();
  if (!fc || !fc->isRunningOnKVQ()) {
    req.i32(10);
    req.text(fc ? fc->getClusterTM() : nullptr);
    req.i32(11);
    req.text(fc ? fc->getClusterSNum() : nullptr);
  }
  kz_array_t* names = nullptr;
  if (int rc = DVX_COMMON::fetchLocalHostPrimaryHostnames(&names, 1)) nodefleetinfo_trace("syncData: primary names rc=%d", rc);
  req.i32(8);
  req.names(names);
  names = nullptr;
  if (int rc = DVX_COMMON::fetchConnectivityNames(host.data(), &names, 1))
    nodefleetinfo_trace("syncData: connectivity names rc=%d", rc);
  req.i32(1000);
  req.names(names);

  SyncedValues got;
  cu_error_t* error = nullptr;
  if (!NodeTAVIface::syncNodeData(host.c_str(), server.c_str(), req.get(), &got, &error)) {
    // A failure that set no error still fails the action: answered with
    // nothing, it would read as a node with nothing to store.
    if (!error) error = pkg_error(kErrRefused, kMsgNoMgmtSvrResource, "syncData", nullptr);
    return fail(error);
  }
  if (got.values.empty()) return;
  if (updateAttributeValues(got.values.data(), static_cast<unsigned>(got.values.size()), &error) != 0)
    return fail(error);
  std::string now = getHostName();
  kz_structured_data_t* out = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  // The node's data is stored; an answer that cannot be built says so rather
  // than leave the action without one (which reads as "nothing to store").
  if (!out) return fail(pkg_common_error(RM_CERR_NO_MEMORY, "syncData"));
  out->count = 2;
  out->elements[0].type = KZ_UINT32;
  out->elements[1].type = KZ_CHAR_PTR;
  out->elements[1].value.ptr_char = now.data();
  rsp->ActionResponse(actionId, out);
  std::free(out);
}

}  // namespace nodefleet
