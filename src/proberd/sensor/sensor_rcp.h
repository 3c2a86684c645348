// One sensor of class "ZEQ.Sensor": its command, run as the sensor's user,
// and the values its output sets.
//
// A run happens when monitoring of a command-driven attribute starts, at each
// RefreshInterval while one is monitored (the class's monitor calls
// reportDynAttributeValues without a response), and on the RunCommand action.
// A run holds the sensor's lock for its whole length (two runs of one sensor
// never overlap; its time limit bounds the wait of later reports). Its output
// becomes values (proberd/output/sensor_output.h); the saved data of one run
// is given to the next in the environment entry SENSOR_SavedData, in memory
// only. A run whose exit status the ErrorExitValue setting counts as a
// failure, or that was stopped at its time or output bound, or that cannot
// run (no such user), changes nothing when no client waits for it; one that a
// client waits for (start of monitoring) is traced and answered with the
// current values.
//
// Threads: framework request threads, the class monitor's thread. The values
// are guarded by a mutex of their own (the SetValues action writes them while
// a run or a report may read them); the name too (it may be changed).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "proberd/command/sensor_command.h"

namespace prober {

class SensorRccp;

class SensorRcp : public norq_rmf2v::RMRcp {
 public:
  // Copies the strings; a null user name means none (the command then runs as "guest").
  SensorRcp(const kz_resource_handle_t* handle, SensorRccp* rccp, const char* name, const char* command,
            unsigned refreshInterval, const char* userName, unsigned errorExitValue);
  ~SensorRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // Monitoring a command-driven attribute registers it with the class's
  // monitor at the refresh interval (when there is one).
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  // Runs the command when a requested, monitored attribute needs it, then
  // reports: with a response every requested monitored value, without one
  // (periodic runs, actions) only the values that changed.
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  std::string getName() const;
  std::uint32_t getRefreshInterval() const { return refresh_interval_; }
  // The user the command runs as ("guest" when the sensor names none).
  std::string runUser() const { return user_.empty() ? "guest" : user_; }
  unsigned monitorRegistrations();
  bool monitored(int id) const { return testMonitoringFlag(id); }

  // Parses `output` into the values (the whole text becomes String when it is
  // not in the format) and stores `status` as ExitValue; adds the ids of the
  // values that changed to *changed (16-bit set by dynamic attribute id).
  void updateValues(const std::string* output, std::uint32_t status, std::uint16_t* changed);

  // The current values (tests and reports).
  struct Values {
    std::uint32_t exitValue = 0;
    std::int32_t int32 = 0;
    std::uint32_t uint32 = 0;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    float float32 = 0;
    double float64 = 0;
    std::string string;       // none is the empty text
    std::optional<std::string> savedDataEnv;  // "SENSOR_SavedData=..."
  };
  Values values() const;

 private:
  SensorRccp* sensorRccp() const;
  // One run. False when the run failed in a way that ends a report without a
  // response (nothing is to be reported then).
  bool run(bool withResponse, std::uint16_t* changed);
  void valueEntry(int id, const Values& v, rm_attribute_value* out, std::string* keep) const;
  void changeRefreshInterval(std::uint32_t interval);

  // A Name set reaches only the registry row: the sensor keeps the name it
  // was made with (the one later definitions are checked against and message
  // 10 names) until the manager starts again and reads the row.
  const std::string name_;
  const std::string command_;
  const std::string user_;
  const std::uint32_t error_exit_value_;
  std::atomic<std::uint32_t> refresh_interval_;
  std::atomic<std::uint32_t> config_changed_{0};
  mutable std::mutex value_mu_;
  Values values_;
};

}  // namespace prober
