/*
 * Constructs and tears down the class control point and routes the framework's class-level
 * requests. The constructor registers the attribute and action tables, then creates the class
 * table and the monitor; attribute reads and reports are served from that table, sets are refused,
 * and action ids are dispatched to the action methods. Destruction depends on its order: the stop
 * flag is raised, the sessions are ended, their threads joined, and only then are the monitor and
 * the table given up.
 */
#include "partitionopd/lparcmd/lparcmd_rccp.h"

#include <algorithm>
#include <vector>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/messages/partop_messages.h"
#include "partitionopd/sessions/mc_link.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/class_row_attributes.h"
#include "rmcommon/attrs/tree_mount.h"

namespace partop {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {
cu_error_t* no_attribute(const char* function) { return pkg_common_error(kErrNoAttribute, function); }
cu_error_t* not_settable(const char* function) { return pkg_common_error(kErrNotSettable, function); }

}  // namespace

LparCmdRccp::LparCmdRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp)
    : LparCmdRccp(className, type, rmcp, make_mc_link(), Timings{}) {}

// The link, the waits and the runner come from the caller here, which lets the class run without a
// real monitoring daemon or console program.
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
    rmcommon::TreeMount m(tree);
    class_table_ = norq_rmf::RMCreateClassTable(tree, kClassTablePath, persClassAttrs, kPersClassAttrCount, "Variety");
  }
  monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
}

LparCmdRccp::~LparCmdRccp() {
  // Raised before anything else, so that code polling stopAsked() sees the stop while the rest is
  // taken down.
  stopping_ = true;
  cleanupCmdPrivate();
  schedule_.reset();
  // Ending the sessions ends their dispatch threads.
  link_->end(Session::kLocal);
  link_->end(Session::kDomain);
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    // joinable() is false for a thread that never started, and join() on such a thread would
    // throw. A started one blocks here until its dispatch loop returns, which is why the sessions
    // are ended first.
    if (local_thread_.joinable()) local_thread_.join();
    if (dtav_thread_.joinable()) dtav_thread_.join();
  }
  monitor_.reset();
  getRmcp()->getTree()->closeTable(class_table_);
}

void LparCmdRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void LparCmdRccp::coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void LparCmdRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  // The two callbacks make the errors: one for an id the class does not have, one for an id asked
  // for twice, which names the attribute.
  rmcommon::answer_class_row_read(
      rsp, class_table_, std::span<const RMPersAttrDefs>(persClassAttrs), ids, count,
      [](int) { return pkg_common_error(kErrNoAttribute, "getClassAttributeValues"); },
      [](int id) { return pkg_error(kErrRepeated, kMsgRepeated, "getClassAttributeValues", persClassAttrs[id].pName); });
}

void LparCmdRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  refuseClassSet(rsp, values, count, not_settable);
}

void LparCmdRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  rmcommon::report_class_row(norq_rmf2v::RMAttrNotify(this), class_table_, persClassAttrs, ids, count, rsp);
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
  // Sent once on every branch, after the action has given its answers; QueryPartition may have
  // given several by then.
  rsp->ResponseComplete();
}

}  // namespace partop
