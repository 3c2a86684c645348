#include "nodefleetd/attrs/class_attrs.h"

#include <cstdlib>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"

namespace nodefleet {

namespace {

// Variety from row 0 of the class table.
kz_value_t read_variety(norq_rmf::RMTable* t) {
  kz_value_t v{};
  kz_value_t* slot = &v;
  const char* name = "Variety";
  t->getFieldsByIndex(0, &name, &slot, 1);
  return v;
}

}  // namespace

void ClassAttrs::get(norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                     norq_rmf::RMTable* classTable) {
  unsigned wanted = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] != 0) {
      ErrorRef e(pkg_common_error(kErrNoAttribute, "getClassAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (wanted) {
      ErrorRef e(pkg_error(kErrRepeated, kMsgRepeated, "getClassAttributeValues", nullptr, "Variety"));
      rsp->AttributeValueErrorResponse(0, e.e);
    } else {
      ++wanted;
    }
  }
  if (wanted) {
    try {
      rm_attribute_value v{0, KZ_UINT32, read_variety(classTable)};
      rsp->AttributeValueResponse(&v, 1);
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      nodefleetlog_error(logName("getClassAttributeValues").c_str(), e.e);
      rsp->AttributeValueErrorResponse(0, e.e);
    }
  }
  rsp->ResponseComplete();
}

void ClassAttrs::set(norq_rmf2v::RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                     norq_rmf::RMTable*) {
  // Variety, the one class attribute, is read-only: nothing is ever written.
  bool seen = false;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef e;
    if (id != 0)
      e = pkg_common_error(kErrNoAttribute, "setClassAttributeValues");
    else if (seen)
      e = pkg_error(kErrRepeated, kMsgRepeated, "setClassAttributeValues", nullptr, "Variety");
    else
      e = pkg_common_error(kErrReadOnly, "setClassAttributeValues");
    seen |= id == 0;
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

void ClassAttrs::reportDyn(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify(rccp_).reportEvents(ids, count, rsp);
}

void ClassAttrs::reportPers(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp,
                            norq_rmf::RMTable* classTable) {
  norq_rmf2v::RMAttrNotify notify(rccp_);
  if (notify.notifiedOf(ids, count).empty()) return;
  notify.deliverPers(rsp, {rm_attribute_value{0, KZ_UINT32, read_variety(classTable)}});
}

void use_fleet_attr_rules(norq_rmf2v::RMRccp* rccp, const RMPersAttrDefs* persClass, const RMDynAttrDefs* dynClass,
                          const RMPersAttrDefs* persRsrc, unsigned nPersRsrc, const RMDynAttrDefs* dynRsrc,
                          unsigned nDynRsrc) {
  rccp->setAttributeDefs(persClass, 1, persRsrc, nPersRsrc, dynClass, 3, dynRsrc, nDynRsrc);
  norq_rmf2v::RMAttrRules rules;
  rules.lock = true;
  rccp->setClassAttrRules(rules);
  rccp->setResourceAttrRules(rules);
}

}  // namespace nodefleet

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_selection.h"

namespace nodefleet {

void enumerate_rows(norq_rmf::RMTable* table, norq_rmf2v::RMEnumResourcesResponse* rsp, const char* select,
                    const char* logName) {
  try {
    std::string sel;
    if (select)
      sel = norq_rmf2v::rm_rewrite_selection(
          select, norq_rmf2v::RMRmcp::instance() ? norq_rmf2v::RMRmcp::instance()->getNodeNumber() : 0);
    for (const kz_resource_handle_t& h : table->getHandles(select ? sel.c_str() : nullptr))
      rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& ex) {
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    nodefleetlog_error(logName, e.e);
    rsp->ResponseCompleteError(e.e);
  }
}

void validate_handles(norq_rmf2v::RMRccp* rccp, norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                      const kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (rccp->findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorRef e(pkg_common_error(kErrNoResource, "validateResourceHandles"));
      rsp->ValidateResourceHandlesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
}

std::string node_row_filter(norq_rmf2v::RMRmcp* rmcp) {
  if (std::strcmp(rmcp->getClusterName(), "IW") == 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "NodeIDs==0x%016" PRIx64, rmcp->getNodeId());
  return buf;
}

}  // namespace nodefleet

#include "nodefleetd/attrs/node_tables.h"

namespace nodefleet {

std::mutex& node_table_mutex(norq_rmf2v::RMRmcp* rmcp) {
  static std::mutex process;
  if (auto* owner = dynamic_cast<NodeTableOwner*>(rmcp)) return owner->nodeTableMutex();
  return process;
}

}  // namespace nodefleet
