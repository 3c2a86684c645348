// The class attributes of the domain's tuning values (class
// "ZEQ.NORQParameters"): their ids, names and types, and the checks of a
// request that reads or changes them, as pure functions. A change is all or
// nothing: when any value fails, every value of the request is answered with
// an error and nothing changes. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"

namespace dmg {

struct NORQParamAttr {
  const char* name;
  kz_data_type_t type;
};
// Ids 0 to 5: Variety (not settable), TSLogSize, TSFixedPriority,
// TSPinnedRegions, GSLogSize, GSMaxDirSize.
inline constexpr int kNumNORQParamAttrs = 6;

// One value of a change request (numbers as the request carries them).
struct NORQParamValue {
  int id;
  kz_data_type_t type;
  std::int64_t value;
};

struct ErrorDeleter {
  void operator()(cu_error_t* e) const { cu_rel_error_1(e); }
};
using ErrorPtr = std::unique_ptr<cu_error_t, ErrorDeleter>;

// The answer for each value of a change, in request order (null: accepted),
// and the values the change gives when every one was accepted.
struct NORQParamsChange {
  std::vector<ErrorPtr> errors;
  bool accepted = false;
  NORQParamsInfo values;
};

// Checks a change against the current values: an id outside 0 to 5 is
// refused with the common error 0x10006, an id given twice with message 2,
// Variety with 0x10005, a value of another type with 0x10014,
// TSPinnedRegions above 7 with message 30; every other value of a request
// in which one failed gets 0x18026.
NORQParamsChange checkNORQParamsChange(const NORQParamsInfo& current, const std::vector<NORQParamValue>& values);

// The answer for each id of a query (null: to be read): 0x10006 for an
// unknown id, message 2 for an id asked twice, message 12 for every other id
// while no domain is online here.
std::vector<ErrorPtr> checkNORQParamsQuery(const std::vector<int>& ids, bool domainOnline);

}  // namespace dmg
