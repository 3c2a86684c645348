#include "platform/aclfile/acl_refresh.h"

#include "platform/opctl/opctl.h"

namespace aclfile {

int refresh_daemon() {
  const char* subsystem = "kztav";
  subreq req{};
  req.object = 17;
  req.action = 5;
  char reply[480] = {};
  short replen = 474;
  int cont = 3;
  char host[256] = {};
  int rc = opctlsrqt(host, subsystem, 0, sizeof req, reinterpret_cast<const char*>(&req), &replen, reply,
                     OPCTL_START_ALSO, 0, &cont);
  return rc == 0 ? 0 : -1;
}

}  // namespace aclfile
