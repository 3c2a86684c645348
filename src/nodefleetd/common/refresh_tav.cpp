/*
 * Passes the request to the ACL library and returns its result unchanged.
 */
#include "nodefleetd/common/refresh_tav.h"

#include "platform/aclfile/acl_refresh.h"

namespace nodefleet {

int refreshtav() { return aclfile::refresh_daemon(); }

}  // namespace nodefleet
