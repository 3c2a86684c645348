// The class control point of "ZEQ.ManagementServer": the framework's defaults
// for everything but define and undefine. Defining a resource is this node
// asking the server it names to manage it (server_request.h); only once the
// server took the node does this node keep the server (node_setup.h) and the
// row. Removing it ends that here: the row (the server hears of it through
// its registration on this class, and takes the node for pre-managed), the
// server's access, and, once the server had time to hear, its entry in the
// table of this node's servers. Entries no row stands for (a manager that
// ended before it could take one out) go when the class is made. Define and
// undefine hold the class lock while they change the node's tables, so these
// change one request at a time; a define does not hold it while it waits on
// the server (listings and other requests are answered meanwhile), and a
// second define for a server that is being asked is refused.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace mgmtsvr {

// A record of one server: its attributes are its row's; its one dynamic
// attribute, ConfigChanged, stays 0 (a record is not changed, only made and
// removed), so a server's registration on it hears only the removal.
class MgmtSvrRcp : public norq_rmf2v::RMRcp {
 public:
  using RMRcp::RMRcp;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;
};

class MgmtSvrRccp : public norq_rmf2v::RMRccp {
 public:
  MgmtSvrRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~MgmtSvrRccp() override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  using RMRccp::createRCP;
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;

 private:
  // The resource naming `server`, or a null handle.
  bool findServer(const std::string& server, std::string* name);
  cu_error_t* define(norq_rmf2v::RMDefineResourceResponse* rsp, rm_attribute_value* values, unsigned count,
                     kz_resource_handle_t* handle);
  // The servers of the rows, and the table's entries that no row stands for taken out.
  std::set<std::uint64_t> rowServers();
  void dropStrayEntries();
  static void leave(void* self);

  // The schedule's operations take the servers removed meanwhile (class lock).
  norq_rmf2v::RMSchedule schedule_;
  // The servers (lower case) a define is asking now (class lock).
  std::set<std::string> asking_;
};

}  // namespace mgmtsvr
