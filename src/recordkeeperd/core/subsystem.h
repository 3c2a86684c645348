// One audit subsystem as the log keeps it: its name and index (the SubsystemId
// stored in its records), its message catalog, retention period and size
// budget, its field table and templates, its record counters and the cache of
// its catalog texts.
//
// Locks: fields, templates and the text cache are guarded by the subsystem's
// own mutex (taken after the log lock where both are needed); the counters,
// the last-sequence cache, the retention period and the budget change only
// under the log's write lock (AuditStore).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recordkeeperd/core/field_table.h"
#include "recordkeeperd/core/template_def.h"

namespace recordkeeper {

inline constexpr std::uint32_t kNoBudget = 0x7FFFFFFF;
inline constexpr std::int64_t kMicrosPerHour = 3600000000LL;

// The budget in bytes of a MaxSize in MiB (1..2047; anything else: no limit).
std::uint32_t budget_of(std::uint32_t maxSizeMiB);
// The retention in microseconds of a RetentionPeriod in hours.
std::int64_t retention_of(std::uint32_t hours);

// Whether a text is a catalog name: given and not empty.
bool valid_catalog_name(const char* name);
// Whether a text is a subsystem name: one without quotes or backslashes.
bool valid_subsystem_name(const char* name);

class Subsystem {
 public:
  Subsystem(std::string name, std::uint32_t index, std::string catalog, std::uint32_t messageSet,
            std::uint32_t descriptionId, std::int64_t retention, std::uint32_t budget);

  const std::string& name() const { return name_; }
  std::uint32_t index() const { return index_; }
  const std::string& catalog() const { return catalog_; }
  std::uint32_t messageSet() const { return set_; }
  std::uint32_t descriptionId() const { return desc_; }

  std::int64_t retention() const { return retention_.load(); }
  void setRetention(std::int64_t us) { retention_ = us; }
  std::uint32_t budget() const { return budget_.load(); }
  void setBudget(std::uint32_t b) { budget_ = b; }
  // The oldest Time the retention period keeps (0: no retention period).
  std::int64_t thresholdTime(std::int64_t nowMicros) const;

  // Fields and templates (take mutex() around the table's use).
  std::mutex& mutex() { return mu_; }
  FieldTable& fields() { return fields_; }
  std::shared_ptr<const TemplateDef> findTemplate(std::uint32_t id) const;
  void setTemplate(std::uint32_t id, std::shared_ptr<const TemplateDef> t);
  std::uint32_t templateCount() const;

  // A catalog text in a locale (cached once found), or `dflt`.
  std::string message(const std::string& locale, std::uint32_t msg, const char* dflt);

  // Counters (under the log's write lock; read under its read lock).
  std::uint32_t records = 0;
  std::uint32_t usedBytes = 0;
  std::int64_t lastSeq = 0;
  bool lastSeqValid = false;

 private:
  std::string name_;
  std::uint32_t index_;
  std::string catalog_;
  std::uint32_t set_, desc_;
  std::atomic<std::int64_t> retention_;
  std::atomic<std::uint32_t> budget_;
  mutable std::mutex mu_;
  FieldTable fields_;
  std::map<std::uint32_t, std::shared_ptr<const TemplateDef>> templates_;
  std::map<std::pair<std::string, std::uint32_t>, std::string> texts_;
};

}  // namespace recordkeeper
