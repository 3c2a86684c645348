// One ZEQ.Program resource: a program by its command name (ProgramName) and
// an optional filter (Filter), the resource's origin (1 defined by a client,
// 0 defined for a match set) and match-set reference count, and the pid lists
// behind its dynamic attribute Processes {CurPidCount, PrevPidCount,
// CurrentList, ChangeList}, reported whenever the list changes.
//
// The pid lists change under the class lock (scans, monitoring start and
// stop); the reference count under the resource lock.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "sysgauged/common/resource_attributes.h"
#include "sysgauged/program/pid_lists.h"
#include "sysgauged/program/process_scanner.h"
#include "sysgauged/program/program_filter.h"

namespace sysgauge::program {

class ProgramRccp;

class ProgramRcp : public norq_rmf2v::RMRcp, public WatchedProgram {
 public:
  // `name` and `filter` (null: none) in UTF-8. Throws when they cannot be
  // converted to the process code set or the filter does not compile.
  ProgramRcp(const kz_resource_handle_t* handle, ProgramRccp* rccp, const char* name, const char* filter,
             unsigned origin);
  ~ProgramRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void startMonitoringResourceAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                    unsigned count) override;
  void stopMonitoringResourceAttrs(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_id_t* ids,
                                   unsigned count) override;
  // Processes (monitored) puts the program in the scanner's table.
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // WatchedProgram.
  const std::string& commandName() const override { return sysName_; }
  const ProgramFilter* filter() const override { return filter_.get(); }
  bool addPid(pid_t pid) override;
  bool removePid(pid_t pid) override;
  void flushPidChanges() override;
  std::vector<std::int64_t> currentPids() const override { return lists_.current(); }

  // Start and end of the class's scanning for this resource (class lock).
  void beginMonitoringProgram();
  void endMonitoringProgram();
  bool monitored() const { return inTable_; }

  int incRefCnt();
  int decRefCnt();
  int refCount();
  unsigned origin() const { return origin_; }
  const std::string& programName() const { return name_; }
  const std::optional<std::string>& filterText() const { return filterText_; }

 private:
  ProgramRccp* cls() const;
  std::atomic<std::uint32_t> configChange_{0};
  std::string sysName_, name_;
  std::optional<std::string> sysFilter_, filterText_;
  std::unique_ptr<ProgramFilter> filter_;
  unsigned origin_;
  int refCount_ = 0;
  PidLists lists_;
  bool inTable_ = false;
  ResourceAttributes persAttrs_;
};

}  // namespace sysgauge::program
