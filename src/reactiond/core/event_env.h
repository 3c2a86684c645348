// One event for one event response: the record that every command job of the
// event shares, with the complete environment its commands run under.
//
// The environment of an event (full form) holds, in this order:
//   REACTION_COND_HANDLE, _COND_NAME, _NODE_NAME, _NODE_NAMELIST,
//   _COND_SEVERITYID, _COND_SEVERITY, _ER_HANDLE, _RSRC_HANDLE, _RSRC_NAME,
//   _RSRC_CLASS_NAME, _RSRC_CLASS_PNAME, _TIME, _TYPEID, _TYPE, _RSRC_TYPE,
//   _EXPR, _ATTR_NAME, _ATTR_PNAME, _DATA_TYPE, _VALUE, _SD_DATA_TYPES
// (the last three as the value's type asks), then REACTION_ER_NAME when the
// response is named. Values are the event's data as received: commands must
// quote the values they pass on (they may hold blanks, quotes, "$", line ends
// and the like).
//
// The reference count is atomic: command threads drop references while the
// queueing thread still adds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace reaction {

// Event flags of the monitoring client that the environment reads.
inline constexpr std::uint32_t kFlagRearm = 0x1, kFlagUndefined = 0x40, kFlagNewResource = 0x800;

// The handle form "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x".
std::string handle_text(const kz_resource_handle_t& h);
// The name of a data type code ("KZ_INT32"...), "" for codes without one.
const char* type_name(std::uint32_t type);
// The REACTION_VALUE text of a value, false when the type gives no value entry.
bool value_text(std::uint32_t type, const kz_value_t& v, std::string* out);
// The element types of a structured value joined by "," (REACTION_SD_DATA_TYPES).
std::string sd_types_text(const kz_structured_data_t* sd);

// Words the environment takes from the catalog in UTF-8 (index 91..95); null
// when the catalog cannot be had.
using CatalogWords = std::function<const char*(int index)>;

struct EventData {
  kz_resource_handle_t conditionHandle{};
  std::string conditionName, nodeName;
  const kz_array_t* nodeNameList = nullptr;  // texts, may be null
  std::uint32_t severity = 0;
  kz_resource_handle_t resourceHandle{};
  std::string resourceName;
  const char* classDisplayName = nullptr;  // may be null
  std::string className;
  std::int32_t timeSec = 0, timeUsec = 0;
  std::uint32_t flags = 0;
  std::string expression;
  const char* attrDisplayName = nullptr;  // may be null
  const char* attrName = nullptr;         // may be null
  std::uint32_t dataType = KZ_UNKNOWN;
  kz_value_t value{};
  kz_resource_handle_t responseHandle{};
};

class Event {
 public:
  // The full form: the environment built from an event.
  Event(const EventData& d, const CatalogWords& words);
  // The action form (runEventResponse): names, flags, time and the given
  // environment, taken as it is.
  Event(std::string responseName, std::string conditionName, std::uint32_t flags, std::int32_t sec,
        std::int32_t usec, std::vector<std::string> environment);

  const kz_resource_handle_t& getConditionRH() const { return condition_; }
  const kz_resource_handle_t& getEventResponseRH() const { return response_; }
  const std::string& getConditionName() const { return conditionName_; }
  const std::string& getEventResponseName() const { return responseName_; }
  const std::string& getNodeName() const { return nodeName_; }
  std::int32_t getTimeSec() const { return sec_; }
  std::int32_t getTimeUsec() const { return usec_; }
  std::int64_t getTimeMicros() const { return static_cast<std::int64_t>(sec_) * 1000000 + usec_; }
  std::uint32_t getEventFlags() const { return flags_; }
  int getEventTypeMsgId() const { return (flags_ & kFlagRearm) ? 92 : 91; }

  // Names the response and appends REACTION_ER_NAME (after every other entry).
  void setEventResponseName(const std::string& name);
  // Appends NAME=value (an empty entry is ignored).
  void addToEnvList(const std::string& entry);
  const std::vector<std::string>& environment() const { return env_; }

  void hold() { refs_.fetch_add(1); }
  // True when this was the last hold (the caller destroys the event).
  bool release() { return refs_.fetch_sub(1) == 1; }
  int holds() const { return refs_.load(); }

 private:
  void put(const char* name, const std::string& value);
  kz_resource_handle_t condition_{}, response_{};
  std::string conditionName_, responseName_, nodeName_;
  std::int32_t sec_ = 0, usec_ = 0;
  std::uint32_t flags_ = 0;
  std::vector<std::string> env_;
  std::atomic<int> refs_{0};
};

// The structured-data form of an attribute value (EventOccurred): a new
// structured data the caller frees with free_sd.
kz_structured_data_t* value_to_sd(std::uint32_t type, const kz_value_t& value);
void free_sd(kz_structured_data_t* sd);

}  // namespace reaction
