// One local file system of class "ZEQ.FileSystem": its attributes from its
// registry row, its dynamic attributes from the live mount tables and
// statfs, and the three state changes. Online mounts the device at its
// registered mount point (always nosuid and nodev, with only the mount options
// a client may ask for), offline and reset unmount it; each answers at once
// and reports its outcome through OpState: pending online (5) then online (1)
// or the tables' state; pending offline (6), stuck online (4) when the file
// system is busy, then offline (2) or the tables' state. After a mount or an
// unmount it keeps "/etc/mtab" in step (volmond/fsinfo/mtab_file.h).
//
// Threads: framework request threads, the class monitor's thread, the
// harvest. The transition state is atomic; the mount facts are guarded by a
// mutex of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/norq_rmf2v/rm_rcp.h"

namespace volmon {

class FileSystemRccp;

class FileSystemRcp : public norq_rmf2v::RMRcp {
 public:
  FileSystemRcp(const kz_resource_handle_t* handle, FileSystemRccp* rccp, unsigned variety, unsigned manualMode);
  ~FileSystemRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  // Monitoring an attribute registers it with the class's monitor.
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t* nodes, unsigned nodeCount,
              kz_structured_data_t* options) override;
  void offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts opts, kz_structured_data_t* options) override;
  void reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t* options) override;

  // Changes found by the harvest: written to the row, notified.
  void setPraValues(const rm_attribute_value* values, unsigned count);
  // The mount facts of a resource the harvest adds.
  void saveMountInfo(const char* dev, const char* mountPoint, const char* vfs);
  // The mount facts from the row.
  void getMountInfo();

  // The state last reported (tests).
  std::uint32_t lastReportedState() const { return last_state_; }
  bool monitored(int id) const { return testMonitoringFlag(id); }

 private:
  FileSystemRccp* fsRccp() const;
  void unmount(norq_rmf2v::RMSimpleResponse* rsp, bool reset);
  void reportOpState();
  // The mount tables' state and figures (the row's Name kept for the trace;
  // report_mu_ held); `count` ids are being reported.
  std::uint32_t currentState(unsigned count, std::int32_t* used, std::int32_t* inodes);

  std::atomic<std::uint32_t> pending_{0};
  std::atomic<bool> transition_{false};
  std::atomic<std::uint32_t> config_changed_{0};
  const unsigned manual_mode_;
  std::mutex facts_mu_;
  std::string device_, device_sys_, path_sys_, type_;
  std::atomic<std::uint32_t> last_state_{0};
  std::mutex report_mu_;
  std::string name_;  // under report_mu_
};

}  // namespace volmon
