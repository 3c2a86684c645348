// The actions of an event response (its Actions attribute, a structured-data
// array with 11 fields per action): their check at define and change, their
// reading, and which of them an event runs (event type, undefined resources,
// day and time windows in local time).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"

namespace reaction {

enum ActionField : int {
  kAfActionName = 0, kAfWeekDay, kAfStartTime, kAfEndTime, kAfCommand, kAfEventType, kAfCheckReturnCode,
  kAfReturnCode, kAfStandardOutFlag, kAfEnvList, kAfUndefResFlag, kActionFields,
};

struct Action {
  std::string name, command;
  std::vector<std::uint32_t> weekDay, startTime, endTime;
  std::uint32_t eventType = 0, checkReturnCode = 0, standardOutFlag = 0;
  std::int32_t returnCode = 0, undefResFlag = 0;
  std::vector<std::string> envList;
};

// Whether an Actions value means "no actions" (absent, empty, one empty element).
bool no_actions(const kz_array_t* actions);
// The check of an Actions value: null, or the first failure's error (id 0x18000)
// that the caller answers and releases.
cu_error_t* validate_actions(const kz_array_t* actions);
// The actions of a checked value.
std::vector<Action> read_actions(const kz_array_t* actions);

// Whether the action answers an event with these flags at local time `tm`.
bool action_matches(const Action& a, std::uint32_t eventFlags, const std::tm& local);

}  // namespace reaction
