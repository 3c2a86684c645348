// The class ZEQ.HostPublic: one resource that publishes the local host's
// public key, in binary (the host token as the key file holds it) and in
// printable form {method, hexadecimal key}, with the host's official name,
// so that other nodes read it through the monitoring daemon. The key is read
// before every query and, while the resource's ConfigChanged is monitored,
// every 60 seconds ("UpdateKey"). A missing or malformed key file publishes
// an empty key. Changes are written through the class's own versioned
// update, applied and committed at once.
#pragma once

#include <memory>
#include <mutex>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "sysgauged/daemon/sysgauge_rmcp.h"

namespace sysgauge::hostpublic {

extern const RMClassDef HostPublicClassDef;

// Persistent resource attribute ids.
enum { kResourceHandle = 0, kVariety = 1, kNodeIDs = 2, kPublicKey = 3, kPublicKeyBinary = 4, kHostname = 5 };

class HostPublicRccp : public norq_rmf2v::RMRccp {
 public:
  HostPublicRccp(const RMClassDef* def, SysgaugeRmcp* rmcp, int);
  ~HostPublicRccp() override;

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  using norq_rmf2v::RMRccp::createRCP;
  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void validateSetClassParms(rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  SysgaugeRmcp* sysgauge() const { return rmcp_; }
  norq_rmf2v::RMVerUpd* update() { return vu_.get(); }
  std::uint32_t objectId() const { return objectId_; }

 private:
  void createResource();
  SysgaugeRmcp* rmcp_;
  std::unique_ptr<norq_rmf2v::RMVerUpd> vu_;
  std::uint32_t objectId_ = 0;
};

class HostPublicRcp : public norq_rmf2v::RMRcp {
 public:
  HostPublicRcp(const kz_resource_handle_t* handle, HostPublicRccp* rccp, const rm_attribute_value* values,
                unsigned count);
  ~HostPublicRcp() override;

  // Refreshes the key first; a failure there answers every id with its error.
  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void validateSetResourceParms(rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void startMonitoring(rm_attribute_id_t id, int interval) override;
  void stopMonitoring(rm_attribute_id_t id) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // Reads the key and the host name and writes what changed (throws on a
  // failure other than a missing or malformed key file).
  void updateKey();
  // The body of "UpdateKey": updateKey, then queued again 60 seconds later
  // (not after a failure, nor once monitoring stopped).
  static void stubUpdateKey(void* resource);
  // Whether an "UpdateKey" is queued (tests).
  bool updateQueued();

 private:
  HostPublicRccp* cls() const { return static_cast<HostPublicRccp*>(getRccp()); }
  std::uint32_t configChangedValue_ = 0;
  std::mutex opMu_;
  norq_rmf2v::RMScheduleHandle updateKeyOp_ = 0;
  bool queued_ = false;
  bool monitoring_ = false;
};

// The official name of this host: gethostname, then its canonical name when
// the resolver knows it; the empty text when gethostname fails.
std::string official_host_name();

norq_rmf2v::RMRccp* initHostPublic(const char* className, rm_object_type type, SysgaugeRmcp* rmcp);

}  // namespace sysgauge::hostpublic
