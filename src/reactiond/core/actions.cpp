/*
 * Checks, decodes and matches the action list of an event response. validate_actions refuses a
 * list at its first error, read_actions turns the structured data into Action values, and
 * action_matches decides whether one of them applies to an event at a given local time. The first
 * two share the field tables below, so both hold a field to the same type. read_actions reports
 * nothing: it skips an element of the wrong shape.
 */
#include "reactiond/core/actions.h"

#include <algorithm>
#include <set>

#include "reactiond/core/event_env.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

// Both tables are indexed by the kAf constants, so their order must follow those.
const char* const kFieldNames[kActionFields] = {"ActionName", "WeekDay",    "StartTime",       "EndTime",
                                                 "Command",    "EventType",  "CheckReturnCode", "ReturnCode",
                                                 "StandardOutFlag", "EnvList", "UndefResFlag"};
const std::uint32_t kFieldTypes[kActionFields] = {KZ_CHAR_PTR,      KZ_UINT32_ARRAY, KZ_UINT32_ARRAY, KZ_UINT32_ARRAY,
                                                  KZ_CHAR_PTR,      KZ_UINT32,       KZ_UINT32,       KZ_INT32,
                                                  KZ_UINT32,        KZ_CHAR_PTR_ARRAY, KZ_INT32};

std::uint32_t count_of(const kz_value_t& v) { return v.ptr_array ? v.ptr_array->count : 0; }
std::uint32_t at(const kz_value_t& v, std::uint32_t i) { return v.ptr_array->elements[i].val_uint32; }

}  // namespace

// A list with one element that is null or has no fields also counts as empty. validate_actions
// refuses that same list for too few fields, so a caller that accepts it must ask here first.
bool no_actions(const kz_array_t* a) {
  if (!a || a->count == 0) return true;
  return a->count == 1 && (!a->elements[0].ptr_sd || a->elements[0].ptr_sd->count == 0);
}

cu_error_t* validate_actions(const kz_array_t* a) {
  if (!a || a->count == 0) return rx_error(0x18000, kMsgNoActions);
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const kz_structured_data_t* sd = a->elements[i].ptr_sd;
    int n = static_cast<int>(i);
    std::uint32_t fields = sd ? sd->count : 0;
    if (fields > kActionFields) return rx_error(0x18000, kMsgTooManyFields, n);
    // From here on sd is not null and every field index is valid.
    if (fields < kActionFields) return rx_error(0x18000, kMsgTooFewFields, n);
    const kz_sd_element_t* e = sd->elements;
    auto type = [&](int f) -> cu_error_t* {
      return e[f].type == kFieldTypes[f] ? nullptr : rx_error(0x18000, kMsgFieldType, n, kFieldNames[f]);
    };
    // Call only after type() has passed for the field, as it reads the value as an array. `max`
    // itself is allowed.
    auto range = [&](int f, std::uint32_t max) -> cu_error_t* {
      for (std::uint32_t k = 0; k < count_of(e[f].value); ++k)
        if (at(e[f].value, k) > max)
          return rx_error(0x18000, kMsgArrayRange, n, kFieldNames[f], static_cast<int>(k), static_cast<int>(at(e[f].value, k)));
      return nullptr;
    };
    if (cu_error_t* x = type(kAfActionName)) return x;
    // A missing name is taken as "", so two unnamed actions clash as duplicates.
    const char* name = e[kAfActionName].value.ptr_char ? e[kAfActionName].value.ptr_char : "";
    if (!names.insert(name).second) return rx_error(0x18000, kMsgActionNameTwice, name, n);
    if (cu_error_t* x = type(kAfWeekDay)) return x;
    // 127 is seven bits, one for each day of the week.
    if (cu_error_t* x = range(kAfWeekDay, 127)) return x;
    if (cu_error_t* x = type(kAfStartTime)) return x;
    // Seconds since midnight; 86400 is allowed so that a window can run to the end of the day.
    if (cu_error_t* x = range(kAfStartTime, 86400)) return x;
    if (count_of(e[kAfWeekDay].value) != count_of(e[kAfStartTime].value)) return rx_error(0x18000, kMsgWeekDayStart, n);
    if (cu_error_t* x = type(kAfEndTime)) return x;
    if (cu_error_t* x = range(kAfEndTime, 86400)) return x;
    std::uint32_t starts = count_of(e[kAfStartTime].value), ends = count_of(e[kAfEndTime].value);
    // Pairs are compared up to the shorter list, before the counts are. As an end may not precede
    // its start, a window over midnight takes two entries, such as 79200 to 86400 and 0 to 21600.
    for (std::uint32_t k = 0; k < ends && k < starts; ++k)
      if (at(e[kAfEndTime].value, k) < at(e[kAfStartTime].value, k))
        return rx_error(0x18000, kMsgStartAfterEnd, n, static_cast<int>(k), static_cast<int>(k));
    if (starts != ends) return rx_error(0x18000, kMsgStartEnd, n);
    if (cu_error_t* x = type(kAfCommand)) return x;
    if (cu_error_t* x = type(kAfEventType)) return x;
    std::uint32_t et = e[kAfEventType].value.val_uint32;
    // A bit mask: 1 for the event, 2 for the rearm event, 3 for both.
    if (et < 1 || et > 3) return rx_error(0x18000, kMsgFieldRange, n, "EventType", static_cast<int>(et));
    if (cu_error_t* x = type(kAfCheckReturnCode)) return x;
    if (e[kAfCheckReturnCode].value.val_uint32 > 1)
      return rx_error(0x18000, kMsgFieldRange, n, "CheckReturnCode", static_cast<int>(e[kAfCheckReturnCode].value.val_uint32));
    if (cu_error_t* x = type(kAfReturnCode)) return x;
    if (cu_error_t* x = type(kAfStandardOutFlag)) return x;
    if (e[kAfStandardOutFlag].value.val_uint32 > 1)
      return rx_error(0x18000, kMsgFieldRange, n, "StandardOutFlag", static_cast<int>(e[kAfStandardOutFlag].value.val_uint32));
    if (cu_error_t* x = type(kAfEnvList)) return x;
    if (cu_error_t* x = type(kAfUndefResFlag)) return x;
  }
  return nullptr;
}

std::vector<Action> read_actions(const kz_array_t* a) {
  std::vector<Action> out;
  if (no_actions(a)) return out;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const kz_structured_data_t* sd = a->elements[i].ptr_sd;
    // Guards the indexing below, as the list may not have passed validate_actions.
    if (!sd || sd->count != kActionFields) continue;
    const kz_sd_element_t* e = sd->elements;
    bool typed = true;
    for (int f = 0; f < kActionFields; ++f) typed &= e[f].type == kFieldTypes[f];
    if (!typed) continue;
    Action x;
    x.name = e[kAfActionName].value.ptr_char ? e[kAfActionName].value.ptr_char : "";
    x.command = e[kAfCommand].value.ptr_char ? e[kAfCommand].value.ptr_char : "";
    for (int f : {kAfWeekDay, kAfStartTime, kAfEndTime}) {
      std::vector<std::uint32_t>& v = f == kAfWeekDay ? x.weekDay : f == kAfStartTime ? x.startTime : x.endTime;
      for (std::uint32_t k = 0; k < count_of(e[f].value); ++k) v.push_back(at(e[f].value, k));
    }
    x.eventType = e[kAfEventType].value.val_uint32;
    x.checkReturnCode = e[kAfCheckReturnCode].value.val_uint32;
    x.returnCode = e[kAfReturnCode].value.val_int32;
    x.standardOutFlag = e[kAfStandardOutFlag].value.val_uint32;
    x.undefResFlag = e[kAfUndefResFlag].value.val_int32;
    const kz_array_t* env = e[kAfEnvList].value.ptr_array;
    // Null strings are dropped, so envList can be shorter than the array.
    for (std::uint32_t k = 0; env && k < env->count; ++k)
      if (env->elements[k].ptr_char) x.envList.push_back(env->elements[k].ptr_char);
    out.push_back(std::move(x));
  }
  return out;
}

bool action_matches(const Action& a, std::uint32_t flags, const std::tm& tm) {
  if (a.undefResFlag == 0 && (flags & kFlagUndefined)) return false;
  // A rearm event needs bit 2 and any other event bit 1, so an eventType of 3 matches either.
  std::uint32_t need = (flags & kFlagRearm) ? 0x2 : 0x1;
  if (!(a.eventType & need)) return false;
  // No windows means no limit on time.
  if (a.weekDay.empty()) return true;
  std::uint32_t day = static_cast<std::uint32_t>(tm.tm_wday);
  std::uint32_t t = static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  // The shortest list sets the number of windows, which keeps the indexing in bounds.
  std::size_t windows = std::min({a.weekDay.size(), a.startTime.size(), a.endTime.size()});
  for (std::size_t j = 0; j < windows; ++j) {
    // Bit 0 is Sunday, as in tm_wday: Wednesday is day 3 and tests 8. A mask of 0 stands for every
    // day.
    bool dayOk = a.weekDay[j] == 0 || (a.weekDay[j] & (1u << day));
    // The end is exclusive: 28800 to 61200 matches from 08:00:00 through 16:59:59. Start and end
    // both 0 mean the whole day.
    bool timeOk = (a.startTime[j] <= t && t < a.endTime[j]) || (a.startTime[j] == 0 && a.endTime[j] == 0);
    if (dayOk && timeOk) return true;
  }
  return false;
}

}  // namespace reaction
