/*
 * Holds the registered daemon pointer and formats status lines for it, cut at 511 characters;
 * without a daemon they are dropped.
 */
#include "domainmgrd/peerdomain/daemon_control.h"

#include <cstdio>

namespace dmg {

std::atomic<DaemonControl*> pDaemonControl{nullptr};
int DomainMgrDebug = 0;

void set_status(const char* format, const char* domainName) {
  DaemonControl* d = pDaemonControl.load();
  if (!d) return;
  char text[512];
  std::snprintf(text, sizeof text, format, domainName ? domainName : "");
  d->setStatus(text);
}

}  // namespace dmg
