// The class control point of "ZEQ.FileSystem": the node's local ext2, ext3
// and reiserfs file systems, found by the harvest (at start, every 24 hours
// and on every refresh) and kept in the registry ("/ZEQ/FileSystem/Class",
// ".../Resources"; in a peer domain only this node's rows are seen). Clients
// do not define or remove file systems: the harvest adds the partitions it
// finds, deletes those that vanished and writes changed attributes back.
//
// Threads: framework request threads, the class's schedule (the daily
// harvest) and monitor threads. Harvest passes run one at a time.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_iconv.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "volmond/fsinfo/device_facts.h"
#include "volmond/fsinfo/system_files.h"

namespace volmon {

class FileSystemRcp;

class FileSystemRccp : public norq_rmf2v::RMEventClassRccp {
 public:
  FileSystemRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                 const SystemFiles& files = SystemFiles{});
  ~FileSystemRccp() override;

  norq_rmf::RMTable* getClassTable() override { return class_table_; }
  norq_rmf::RMTable* getResourceTable() override { return resource_table_; }
  norq_rmf2v::RMMonitor* getMonitor() override { return monitor_.get(); }
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, cu_error_t** err) override;
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) override;

  // One harvest pass: 0; kHarvestNoPartitions when the partition list cannot
  // be read (nothing changed, no next pass added); kHarvestNoRegistry when the
  // resource table cannot be read (nothing changed, *error, when given, gets
  // the registry's error for the caller to release). With `reschedule` the
  // next daily pass is added, also after a registry failure.
  int harvest(int reschedule, cu_error_t** error = nullptr);
  // Where a device is mounted now (see find_mount_dir).
  int findMtDir(const std::string& dev, std::string* dir);
  // Code-set conversions; 0, or the converter's code (17 when it is not open).
  int convSysToUtf8(const std::string& in, std::string* out);
  int convUtf8ToSys(const std::string& in, std::string* out);
  std::string toUtf8(const std::string& s);
  std::string toSys(const std::string& s);
  const SystemFiles& files() const { return files_; }
  norq_rmf2v::RMSchedule* schedule() { return schedule_.get(); }

 protected:
  struct TableRow {
    kz_resource_handle_t handle;
    std::string name, dev;
    bool matched = false;
  };
  // ResourceHandle, Name and Dev of this node's rows (at most 150); throws
  // the registry's exceptions.
  virtual void getTableList(std::vector<TableRow>* rows);

 private:
  struct Found {
    std::string utf8, local;
  };
  void harvestValues(bool adding, const DeviceFacts& d, const std::string& devUtf8, std::vector<rm_attribute_value>* out,
                     std::deque<std::string>* keep);
  void addResource(const rm_attribute_value* values, unsigned count);
  void deleteResources(const std::vector<kz_resource_handle_t>& handles);

  SystemFiles files_;
  norq_rmf::RMTable* class_table_ = nullptr;
  norq_rmf::RMTable* resource_table_ = nullptr;
  std::unique_ptr<norq_rmf2v::RMMonitor> monitor_;
  std::unique_ptr<norq_rmf2v::RMSchedule> schedule_;
  cu_iconv_t to_utf8_ = 0, from_utf8_ = 0;
  bool to_open_ = false, from_open_ = false;
  std::mutex harvest_mu_;
  bool first_ = true;
};

}  // namespace volmon
