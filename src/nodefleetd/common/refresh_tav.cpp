#include "nodefleetd/common/refresh_tav.h"

#include "mccli/aclfile/acl_refresh.h"

namespace nodefleet {

int refreshtav() { return aclfile::refresh_daemon(); }

}  // namespace nodefleet
