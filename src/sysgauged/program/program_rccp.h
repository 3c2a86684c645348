// The class ZEQ.Program: programs to watch, each a resource whose Processes
// attribute lists the processes that run it while it is monitored. Programs
// are defined by clients (Origin 1) or made for a match set whose selection
// names exactly one program (Origin 0; they live while match sets refer to
// them). While any program is monitored the class scans the process table
// every 10 seconds and asks the process-watch interface every 10 seconds
// which listed processes ended.
//
// Everything that touches the programs' lists, the match sets or the process
// records runs under the class lock (re-entrant); requests arrive on the
// framework's request threads, the two timed operations on the daemon's
// schedule thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "sysgauged/common/class_attributes_rccp.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"
#include "sysgauged/procwatch/process_watch.h"
#include "sysgauged/program/match_patterns.h"
#include "sysgauged/program/process_scanner.h"

namespace sysgauge::program {

class ProgramRcp;

class ProgramRccp : public ClassAttributesRccp, public norq_rmf2v::RMCallback {
 public:
  ProgramRccp(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);
  ~ProgramRccp() override;

  norq_rmf::RMTable* getClassTable() override { return classTable_; }
  norq_rmf::RMTable* getResourceTable() override { return resourceTable_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return nullptr; }
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void startMonitoringMatchSet(norq_rmf2v::RMEnumResourcesResponse* rsp, char* selection, std::uint64_t matchSetId,
                               std::uint32_t options) override;
  void stopMonitoringMatchSet(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t matchSetId) override;
  void connectionChanged(rm_conn_changed state) override;
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override;
  // The timed operations: argument 1 the process scan, 2 the ended processes.
  void callback(void* argument) override;

  // Validates and defines one resource (*out and *err cleared first).
  void defineResourceInt(rm_attribute_value* attrs, unsigned count, unsigned origin, ProgramRcp** out,
                         cu_error_t** err);
  // Deletes the resource's row and object (its monitoring ends first).
  void undefineResourcesInt(ProgramRcp* rcp, cu_error_t** err);
  // Undefines the implicit resources no match set refers to.
  void removeUnused();

  // One process scan (timed: from the timed operation); the changes. The
  // first scan of a monitoring queues the timed operations.
  int checkNewProcs(int timed);
  ProcessScanner& scanner() { return *scanner_; }
  SysgaugeRmcp* sysgauge() const { return rmcp_; }
  bool readRow(const kz_resource_handle_t* handle, const char* const* names, kz_value_t* const* values, unsigned n);

 private:
  struct MatchSet {
    std::uint64_t id;
    ProgramRcp* rcp;
  };
  void scheduleOps();
  void removeOps();
  ProgramRcp* findImplicit(const std::string& name, const std::string& filter);

  SysgaugeRmcp* rmcp_;
  norq_rmf::RMTable* classTable_ = nullptr;
  norq_rmf::RMTable* resourceTable_ = nullptr;
  int loadedCount_ = 0;
  int watchHandle_ = -1;
  const procwatch::OPCTL_ke_if* watch_ = nullptr;
  std::unique_ptr<MatchPatterns> patterns_;
  rm_conn_changed connState_ = RM_TAV_DISCONNECTED;
  std::vector<MatchSet> matchSets_;  // newest first
  std::unique_ptr<ProcessScanner> scanner_;
  norq_rmf2v::RMScheduleHandle checkOp_ = 0, deadOp_ = 0;
  bool checkPending_ = false, deadPending_ = false;
  int checkArg_ = 1, deadArg_ = 2;
};

// The program class instance once built (null before).
extern ProgramRccp* pProgramRccp;

norq_rmf2v::RMRccp* initProgram(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);

}  // namespace sysgauge::program
