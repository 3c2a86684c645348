// What the framework knows about one request while a response object answers
// it: the connection it came on, the response header to echo, and the class and
// resource it targets. Internal to the framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/responses.h"

namespace norq_rmf2v {

class RMRmcp;
class RMRccp;
class RMRcp;

struct RMRequestContext {
  RMRmcp* rmcp = nullptr;
  std::uint64_t generation = 0;   // the connection the command came on
  rmp::ResponseHeader header;     // code, block, sequence, command index, target as sent
  RMRccp* rccp = nullptr;
  RMRcp* rcp = nullptr;           // resource targets (reserved while the request runs)
  std::string locale;             // LC_MESSAGES of the client ("C" when unknown)
  bool has_identity = false;      // the group named its client (a well-formed record)
  rmp::ClientIdentity identity;
  std::vector<std::int32_t> ids;  // attribute ids the command names (answers of whole failures)
  std::vector<kz_resource_handle_t> handles;  // handles the command names
  bool* redirected = nullptr;     // set when the response names another node
};

}  // namespace norq_rmf2v
