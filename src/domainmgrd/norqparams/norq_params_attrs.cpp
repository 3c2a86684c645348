#include "domainmgrd/norqparams/norq_params_attrs.h"

#include <algorithm>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/tuning_file_format.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

constexpr NORQParamAttr kAttrs[kNumNORQParamAttrs] = {
    {"Variety", KZ_UINT32},         {"TSLogSize", KZ_INT32}, {"TSFixedPriority", KZ_INT32},
    {"TSPinnedRegions", KZ_UINT32}, {"GSLogSize", KZ_INT32}, {"GSMaxDirSize", KZ_INT32},
};
constexpr int kMsgAttrTwice = 2, kMsgBadValue = 30;
constexpr int kErrAttrTwice = 0x18004;
constexpr const char* kSetFunction = "NORQParametersRccp::setClassAttributeValues";

bool known(int id) { return id >= 0 && id < kNumNORQParamAttrs; }

ErrorPtr common(int number, const char* function) { return ErrorPtr(norq_rmf::RMPkgCommonError(number, function)); }

}  // namespace

NORQParamsChange checkNORQParamsChange(const NORQParamsInfo& current, const std::vector<NORQParamValue>& values) {
  NORQParamsChange c;
  c.values = current;
  std::vector<int> seen;
  bool failed = false;
  for (const NORQParamValue& v : values) {
    ErrorPtr e;
    bool twice = std::find(seen.begin(), seen.end(), v.id) != seen.end();
    seen.push_back(v.id);
    if (!known(v.id)) {
      e = common(RM_CERR_NO_ATTRIBUTE, kSetFunction);
    } else if (twice) {
      e.reset(pkg_error(kErrAttrTwice, kMsgAttrTwice, kSetFunction, kAttrs[v.id].name));
    } else if (v.id == 0) {
      e = common(RM_CERR_NOT_SETTABLE, kSetFunction);
    } else if (v.type != kAttrs[v.id].type) {
      e = common(RM_CERR_WRONG_TYPE, kSetFunction);
    } else if (failed) {
      e = common(RM_CERR_NOT_PROCESSED, kSetFunction);
    } else {
      bool fits = v.type == KZ_INT32 ? v.value >= INT32_MIN && v.value <= INT32_MAX : v.value >= 0 && v.value <= UINT32_MAX;
      if (v.id == 3 && v.value > static_cast<std::int64_t>(kMaxPinnedRegions)) fits = false;
      if (!fits) {
        e.reset(pkg_error(RM_CERR_BAD_VALUE, kMsgBadValue, kSetFunction, kAttrs[v.id].name));
      } else {
        switch (v.id) {
          case 1: c.values.tsLogSize = static_cast<std::int32_t>(v.value); break;
          case 2: c.values.tsFixedPriority = static_cast<std::int32_t>(v.value); break;
          case 3: c.values.tsPinnedRegions = static_cast<std::uint32_t>(v.value); break;
          case 4: c.values.gsLogSize = static_cast<std::int32_t>(v.value); break;
          case 5: c.values.gsMaxDirSize = static_cast<std::int32_t>(v.value); break;
        }
      }
    }
    if (e && !failed) {
      // The first failure: the values accepted before it are not processed.
      failed = true;
      for (ErrorPtr& earlier : c.errors)
        if (!earlier) earlier = common(RM_CERR_NOT_PROCESSED, kSetFunction);
    }
    c.errors.push_back(std::move(e));
  }
  c.accepted = !failed;
  if (!c.accepted) c.values = current;
  return c;
}

std::vector<ErrorPtr> checkNORQParamsQuery(const std::vector<int>& ids, bool domainOnline) {
  std::vector<ErrorPtr> out;
  std::vector<int> seen;
  for (int id : ids) {
    bool twice = std::find(seen.begin(), seen.end(), id) != seen.end();
    seen.push_back(id);
    const char* f = "NORQParametersRccp::getClassAttributeValues";
    if (!known(id)) out.push_back(common(RM_CERR_NO_ATTRIBUTE, f));
    else if (twice) out.push_back(ErrorPtr(pkg_error(kErrAttrTwice, kMsgAttrTwice, f, kAttrs[id].name)));
    else if (!domainOnline) out.push_back(ErrorPtr(pkg_error(6, kMsgNotOnline, f)));
    else out.push_back(nullptr);
  }
  return out;
}

}  // namespace dmg
