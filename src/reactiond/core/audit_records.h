// The event response manager's audit records: its subsystem "REACTION" in the
// audit log, the field definitions and record templates it defines there, and
// the records it writes (built here as the AddRecord input: Time, Category,
// TemplateId, SourceNode, then the template's fields).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace reaction {

inline constexpr const char* kAuditSubsystem = "REACTION";

enum AuditField : int {
  kFdConditionName, kFdEventTime, kFdEventType, kFdEtype, kFdResourceName, kFdErrorMsg, kFdEventResponseName,
  kFdCommand, kFdRetCode, kFdExpCode, kFdStdOut, kFdStdErr, kFdNode, kFieldCount,
};

struct FieldDefinition {
  const char* name;
  std::uint32_t type;
  std::uint32_t displayMsg, descriptionMsg;
  std::uint32_t properties;
};
const FieldDefinition& field_definition(int field);

struct TemplateDefinition {
  std::uint32_t id;
  std::uint32_t formatMsg;  // its number in the subsystem's set (1)
  std::vector<int> fields;
  int textIndex = 0;  // where its default text is, when not formatMsg (an added text)
};
// The default text of a template's format message.
const char* format_text(const TemplateDefinition& t);
// Templates 1 to kLastTemplate, by id.
inline constexpr std::uint32_t kLastTemplate = 53;
const std::vector<TemplateDefinition>& template_definitions();

// Templates of command runs (39..51 as the run went; 53 not run because the
// queue was full: the queue's bound, command_queue.h; 52 is not defined).
inline constexpr std::uint32_t kTplWillRun = 39, kTplQueueFull = 53;
// The completion template: state 4 no output kept, 1 standard output only, 2
// standard error only, 3 both; check: 0 none, 1 matched, 2 mismatched.
std::uint32_t completion_template(int outputState, int check);

// A record under construction, owning its texts.
class AuditRecord {
 public:
  AuditRecord(std::int64_t timeMicros, std::uint32_t category, std::uint32_t templateId, std::uint32_t sourceNode);
  // A copy owns texts of its own.
  AuditRecord(const AuditRecord& other);
  AuditRecord(AuditRecord&&) = default;
  AuditRecord& operator=(const AuditRecord&) = delete;
  AuditRecord& operator=(AuditRecord&&) = default;
  AuditRecord& u32(std::uint32_t v);
  AuditRecord& i32(std::int32_t v);
  AuditRecord& i64(std::int64_t v);
  AuditRecord& text(const std::string& s);
  // The structured data (valid while the record lives).
  const kz_structured_data_t* sd();
  std::uint32_t templateId() const { return template_; }
  std::uint32_t category() const { return category_; }
  const std::vector<kz_sd_element_t>& elements() const { return elems_; }

 private:
  std::vector<kz_sd_element_t> elems_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<unsigned char> built_;
  std::uint32_t template_, category_;
};

// Microseconds since the epoch now.
std::int64_t now_micros();

// Condition records (kind = template id; see the list in the audit writer).
// Absent texts are passed as empty texts.
AuditRecord condition_record(std::uint32_t kind, const std::string& condName, const std::string& rsrcName,
                             const std::string& errText, const std::string& node);
// The record of a true event: 38 when the event names a node, else 37.
AuditRecord event_record(std::int64_t eventMicros, std::uint32_t flags, const std::string& condName,
                         const std::string& rsrcName, const std::string& node);

}  // namespace reaction
