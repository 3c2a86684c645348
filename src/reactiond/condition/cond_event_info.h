// The summary of one event that the condition class hands to the association
// class (every pointer borrowed for the call).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kz_cu/kz_types.h"

namespace reaction {

struct CondEventInfo {
  kz_resource_handle_t conditionHandle{};
  std::string conditionName, nodeName;
  const kz_array_t* nodeNameList = nullptr;
  std::uint32_t severity = 3;
  kz_resource_handle_t resourceHandle{};
  std::string resourceName;
  const char* classDisplayName = nullptr;
  std::string className;
  const char* attrDisplayName = nullptr;
  std::int32_t sec = 0, usec = 0;
  std::uint32_t flags = 0;
  std::string expression;
  // The event's first attribute (absent when it carries none).
  const char* attrName = nullptr;
  std::uint32_t dataType = KZ_UNKNOWN;
  kz_value_t value{};
};

}  // namespace reaction
