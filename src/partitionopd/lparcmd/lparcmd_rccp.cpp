#include "partitionopd/lparcmd/lparcmd_rccp.h"

#include <algorithm>
#include <vector>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/messages/partop_messages.h"
#include "partitionopd/sessions/mc_link.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"

namespace partop {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {
cu_error_t* no_attribute(const char* function) { return pkg_common_error(kErrNoAttribute, function); }
cu_error_t* not_settable(const char* function) { return pkg_common_error(kErrNotSettable, function); }

struct Mounted {
  norq_rmf::RMTree* t;
  explicit Mounted(norq_rmf::RMTree* tree) : t(tree) { t->mountTree(); }
  ~Mounted() { t->unmountTree(); }
};
}  // namespace

LparCmdRccp::LparCmdRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : LparCmdRccp(className, type, rmcp, make_mc_link(), Timings{}) {}

LparCmdRccp::LparCmdRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                         std::unique_ptr<MonitorLink> link, Timings timings, ConsoleNotifier::Runner runner)
    : norq_rmf2v::RMEventClassRccp(className, type, rmcp, kPersClassAttrCount, kDynClassAttrCount, no_attribute),
      link_(std::move(link)),
      timings_(timings),
      notifier_(std::move(runner), timings.notifyGap) {
  setAttributeDefs(persClassAttrs, kPersClassAttrCount, nullptr, 0, dynClassAttrs, kDynClassAttrCount, nullptr, 0);
  setActionDefs(classActions, kClassActionCount, nullptr, 0);
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  {
    Mounted m(tree);
    class_table_ = norq_rmf::RMCreateClassTable(tree, kClassTablePath, persClassAttrs, kPersClassAttrCount, "Variety");
  }
  monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
}

LparCmdRccp::~LparCmdRccp() {
  stopping_ = true;
  cleanupCmdPrivate();
  schedule_.reset();
  // Ending the sessions ends their dispatch threads.
  link_->end(Session::kLocal);
  link_->end(Session::kDomain);
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    if (local_thread_.joinable()) local_thread_.join();
    if (dtav_thread_.joinable()) dtav_thread_.join();
  }
  monitor_.reset();
  getRmcp()->getTree()->closeTable(class_table_);
}

void LparCmdRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void LparCmdRccp::coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void LparCmdRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<int> read;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (id < 0 || id >= kPersClassAttrCount) {
      ErrorRef e(pkg_common_error(kErrNoAttribute, "getClassAttributeValues"));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else if (std::find(read.begin(), read.end(), id) != read.end()) {
      ErrorRef e(pkg_error(kErrRepeated, kMsgRepeated, "getClassAttributeValues", persClassAttrs[id].pName));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else {
      read.push_back(id);
    }
  }
  try {
    rmcommon::RowValues row;
    row.readRow(class_table_, 0, rmcommon::RowValues::fields(persClassAttrs, read));
    for (std::size_t i = 0; i < read.size(); ++i) {
      rm_attribute_value v{read[i], persClassAttrs[read[i]].dataType, row.at(i)};
      rsp->AttributeValueResponse(&v, 1);
    }
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    for (int id : read) rsp->AttributeValueErrorResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void LparCmdRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  class_notify_.refuseSet(rsp, values, count, not_settable);
}

void LparCmdRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<int> read = class_notify_.toReport(ids, count);
  if (read.empty()) return;
  rmcommon::RowValues row;
  row.readRow(class_table_, 0, rmcommon::RowValues::fields(persClassAttrs, read));
  std::vector<rm_attribute_value> out;
  for (std::size_t i = 0; i < read.size(); ++i) out.push_back({read[i], persClassAttrs[read[i]].dataType, row.at(i)});
  class_notify_.deliver(rsp, out);
}

void LparCmdRccp::invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) {
  switch (actionId) {
    case kActionQueryPartition: caQueryPartition(input, rsp, actionId); break;
    case kActionDLParCommand: caDlparCommand(input, rsp, actionId); break;
    case kActionRemoteCommand: caRemoteCommand(input, rsp, actionId); break;
    default: {
      ErrorRef e(pkg_common_error(kErrNoSuchAction, "invokeClassAction"));
      rsp->ActionErrorResponse(actionId, e.e);
      break;
    }
  }
  rsp->ResponseComplete();
}

}  // namespace partop
