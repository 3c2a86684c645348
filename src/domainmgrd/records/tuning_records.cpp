#include "domainmgrd/records/tuning_records.h"

#include <vector>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_tables.h"
#include "rmcommon/attrs/row_values.h"

namespace dmg {

NORQParamsInfo getNORQParamsInfo(norq_rmf::RMTree* tree) {
  NORQParamsInfo info;
  // The table is made when the class first comes up in the online domain;
  // until then (a domain being made or synchronised) its values are the
  // defaults it was made with.
  if (!tree || !tree->tableExists(kNORQParamsClassTable)) return info;
  norq_rmf::RMTable* t = tree->openServerTable(kNORQParamsClassTable, 1);
  try {
    t->refresh();
    if (t->getRowCount() > 0) {
      std::vector<int> ids = {kNpVariety, kNpTSLogSize, kNpTSFixedPriority, kNpTSPinnedRegions, kNpGSLogSize,
                              kNpGSMaxDirSize};
      auto f = rmcommon::RowValues::fields(norqParamsPersClassAttrs, ids);
      rmcommon::RowValues row;
      row.readRow(t, 0, f);
      std::vector<rm_attribute_value> v = row.attributeValues(ids);
      fillClassRowDefaults(norqParamsPersClassAttrs, kNpCount, v[0].rm_value.val_uint32, v.data(),
                           static_cast<unsigned>(v.size()), false);
      info.tsLogSize = v[1].rm_value.val_int32;
      info.tsFixedPriority = v[2].rm_value.val_int32;
      info.tsPinnedRegions = v[3].rm_value.val_uint32;
      info.gsLogSize = v[4].rm_value.val_int32;
      info.gsMaxDirSize = v[5].rm_value.val_int32;
    }
  } catch (...) {
    tree->closeTable(t);
    throw;
  }
  tree->closeTable(t);
  trace_point(168, "%d %d %u %d %d", info.tsLogSize, info.tsFixedPriority, info.tsPinnedRegions, info.gsLogSize,
              info.gsMaxDirSize);
  return info;
}

}  // namespace dmg
