#include "domainmgrd/resources/comm_group.h"

#include <unistd.h>

#include <cstdio>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/domain/domain_objects.h"
#include "domainmgrd/domain/peer_domain_rcp.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/resources/class_defs.h"
#include "domainmgrd/resources/table_rows.h"
#include "domainmgrd/resources/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "rmcommon/attrs/tree_mount.h"

namespace dmg {

std::atomic<CommunicationGroupRccp*> pCommunicationGroupRccp{nullptr};
std::atomic<NORQParametersRccp*> pNORQParametersRccp{nullptr};

namespace {

class CommunicationGroupRcp : public norq_rmf2v::RMRcp {
 public:
  CommunicationGroupRcp(const kz_resource_handle_t* h, norq_rmf2v::RMRccp* c, unsigned variety)
      : norq_rmf2v::RMRcp(h, c, variety ? variety : 1) {}
};

}  // namespace

std::vector<CGInfo> readCGInfo(norq_rmf::RMTree* tree, const char* select) {
  std::vector<CGInfo> out;
  walk_table_rows(tree, kCGTable, cgPersResAttrs,
                  {kCgName, kCgResourceHandle, kCgSensitivity, kCgPeriod, kCgUseBroadcast, kCgUseSourceRouting,
                   kCgNIMPathName, kCgNIMParameters, kCgPriority},
                  select, [&](rmcommon::RowValues& row) {
                    CGInfo g;
                    g.name = row.text(0);
                    if (row.at(1).ptr_rsrc_handle) g.rh = *row.at(1).ptr_rsrc_handle;
                    g.sensitivity = row.at(2).val_uint32;
                    g.period = row.at(3).val_uint32;
                    g.useBroadcast = row.at(4).val_uint32;
                    g.useSourceRouting = row.at(5).val_uint32;
                    g.nimPath = row.text(6);
                    g.nimParameters = row.text(7);
                    g.priority = row.at(8).val_uint32;
                    out.push_back(std::move(g));
                  });
  return out;
}

unsigned updateCGInfo(std::vector<CGInfo>& groups, norq_rmf2v::RMVerUpd* vu, std::uint16_t classId,
                      norq_rmf2v::RMRmcp* rmcp) {
  unsigned written = 0;
  for (CGInfo& g : groups) {
    unsigned code = g.flags & 7u;
    if (code == kMarkDelete) {
      if (g.rh.header != 0) {
        vu->delResource(kObjCommunicationGroup, &g.rh, nullptr);
        ++written;
      }
      continue;
    }
    if (code != kMarkAdd && code != kMarkChange && code != 5) continue;
    ValueBlock b;
    AttrList a(&b);
    a.text(kCgName, g.name)
        .u32(kCgSensitivity, g.sensitivity)
        .u32(kCgPeriod, g.period)
        .u32(kCgUseBroadcast, g.useBroadcast)
        .u32(kCgUseSourceRouting, g.useSourceRouting)
        .text(kCgNIMPathName, g.nimPath)
        .text(kCgNIMParameters, g.nimParameters)
        .u32(kCgPriority, g.priority);
    if (code & 1) {
      if (g.rh.header == 0) {
        int rc = rmcp->makeResourceHandles(classId, 0, 1, 1, &g.rh);
        if (rc != 0)
          throw norq_rmf::RMOperError("CommunicationGroupRccp::updateCGInfo", __LINE__, __FILE__, "makeResourceHandles", rc);
      }
      a.handle(kCgResourceHandle, g.rh).u32(kCgVariety, 1);
      vu->addResource(kObjCommunicationGroup, &g.rh, a.data(), a.size(), nullptr);
    } else {
      vu->chgResource(kObjCommunicationGroup, &g.rh, a.data(), a.size(), nullptr);
    }
    ++written;
  }
  return written;
}

CommunicationGroupRccp::CommunicationGroupRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                               norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(cgPersClassAttrs, kCgcCount, cgPersResAttrs, kCgCount, cgDynClassAttrs, kCgdCount, cgDynResAttrs,
                   kCgrCount);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ = norq_rmf::RMCreateClassTable(tree_, kCGClassTable, cgPersClassAttrs, kCgcCount, "Variety");
    table_ = norq_rmf::RMCreateResourceTable(tree_, kCGTable, cgPersResAttrs, kCgCount, "ResourceHandle", nullptr, 0);
    setResourceTable(table_);
    for (const CGInfo& g : readCGInfo(tree_)) new CommunicationGroupRcp(&g.rh, this, 1);
  }
  setVerUpd(vu);
  pCommunicationGroupRccp = this;
}

CommunicationGroupRccp::~CommunicationGroupRccp() {
  CommunicationGroupRccp* me = this;
  pCommunicationGroupRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) {
    tree_->closeTable(class_table_);
    tree_->closeTable(table_);
  }
}

norq_rmf2v::RMRcp* CommunicationGroupRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                                                     unsigned count) {
  unsigned variety = 1;
  for (unsigned i = 0; i < count; ++i)
    if (values[i].rm_attribute_id == kCgVariety) variety = values[i].rm_value.val_uint32;
  return new CommunicationGroupRcp(handle, this, variety);
}

void CommunicationGroupRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void CommunicationGroupRccp::GetMaxSensitivityAndPeriod(unsigned* sensitivity, unsigned* period) {
  *sensitivity = 0;
  *period = 0;
  if (!tree_) return;
  for (const CGInfo& g : readCGInfo(tree_)) {
    if (g.sensitivity > *sensitivity) *sensitivity = g.sensitivity;
    if (g.period > *period) *period = g.period;
  }
  if (chkdbglevel(8)) debugf(8, "GetMaxSensitivityAndPeriod sensitivity=%u period=%u", *sensitivity, *period);
}

// ---------------------------------------------------------------- ZEQ.NORQParameters

NORQParametersRccp::NORQParametersRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                                       norq_rmf2v::RMVerUpd* vu)
    : norq_rmf2v::RMRccp(className, type, rmcp) {
  setAttributeDefs(norqParamsPersClassAttrs, kNpCount, nullptr, 0, norqParamsDynClassAttrs, kNpdCount, nullptr, 0);
  if (vu && pCurrentDomain.load()) {
    tree_ = vu->getTree();
    rmcommon::TreeMount m(tree_);
    class_table_ =
        norq_rmf::RMCreateClassTable(tree_, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount, "Variety");
  }
  setVerUpd(vu);
  pNORQParametersRccp = this;
}

NORQParametersRccp::~NORQParametersRccp() {
  NORQParametersRccp* me = this;
  pNORQParametersRccp.compare_exchange_strong(me, nullptr);
  setVerUpd(nullptr);
  if (tree_) tree_->closeTable(class_table_);
}

void NORQParametersRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

void NORQParametersRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                 unsigned count) {
  if (class_table_) return norq_rmf2v::RMRccp::getClassAttributeValues(rsp, ids, count);
  bool seen[kNpCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkClassAttr(ids[i], false)) {
      cu_error_t* err = norq_rmf::RMPkgCommonError(e, "NORQParametersRccp::getClassAttributeValues");
      rsp->AttributeValueErrorResponse(ids[i], err);
      cu_rel_error_1(err);
      continue;
    }
    if (ids[i] < 0 || ids[i] >= kNpCount || seen[ids[i]]) continue;
    seen[ids[i]] = true;
    const RMPersAttrDefs& d = norqParamsPersClassAttrs[ids[i]];
    rm_attribute_value v{};
    v.rm_attribute_id = ids[i];
    v.rm_data_type = d.dataType;
    if (d.pDefaultValue) v.rm_value = *d.pDefaultValue;
    rsp->AttributeValueResponse(&v, 1);
  }
  rsp->ResponseComplete();
}

NORQParametersHooks& norq_parameters_hooks() {
  static NORQParametersHooks h;
  return h;
}

void NORQParametersRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                 unsigned count) {
  if (norq_parameters_hooks().set) return norq_parameters_hooks().set(this, rsp, values, count);
  cu_error_t* e = pkg_error(6, kMsgNotOnline, "NORQParametersRccp::setClassAttributeValues");
  if (count > 0) rsp->AttributeIdResponse(values[0].rm_attribute_id, e);
  cu_rel_error_1(e);
  rsp->ResponseComplete();
}

NORQParamsInfo getNORQParamsInfo(norq_rmf::RMTree* tree) {
  NORQParamsInfo info;
  if (!tree || !tree->tableExists(kNORQParamsClassTable)) return info;
  norq_rmf::RMTable* t = tree->openServerTable(kNORQParamsClassTable, 1);
  try {
    t->refresh();
    if (t->getRowCount() > 0) {
      auto f = rmcommon::RowValues::fields(norqParamsPersClassAttrs,
                                           {kNpTSLogSize, kNpTSFixedPriority, kNpTSPinnedRegions, kNpGSLogSize,
                                            kNpGSMaxDirSize});
      rmcommon::RowValues row;
      row.readRow(t, 0, f);
      info.tsLogSize = row.at(0).val_int32;
      info.tsFixedPriority = row.at(1).val_int32;
      info.tsPinnedRegions = row.at(2).val_uint32;
      info.gsLogSize = row.at(3).val_int32;
      info.gsMaxDirSize = row.at(4).val_int32;
    }
  } catch (...) {
    tree->closeTable(t);
    throw;
  }
  tree->closeTable(t);
  return info;
}

std::string norqParamsText(const NORQParamsInfo& i) {
  char b[256];
  std::snprintf(b, sizeof b,
                "TSLogSize  = %d\nTSFixedPriority   = %d\nTSPinnedRegions   = %u\nGSLogSize = %d\nGSMaxDirSize  = %d\n",
                i.tsLogSize, i.tsFixedPriority, i.tsPinnedRegions, i.gsLogSize, i.gsMaxDirSize);
  return b;
}

void updateNORQParamsFile(const NORQParamsInfo& info, norq_rmf2v::RMVerUpd* vu, const std::string& domainId) {
  std::string path = var_path(domainId) + "/cfg/norqparams.new";
  write_file_replace(path, norqParamsText(info), 0644);
  try {
    vu->replaceFile(kObjNORQParams, path.c_str(), nullptr);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  ::unlink(path.c_str());
}

}  // namespace dmg
