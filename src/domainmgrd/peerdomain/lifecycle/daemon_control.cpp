/*
 * Formats status text for the registered daemon control point, cut to 511 characters, and drops it
 * while none is registered.
 */
#include "domainmgrd/peerdomain/lifecycle/daemon_control.h"

#include <cstdarg>
#include <cstdio>

namespace dmg {

std::atomic<DaemonControl*> pDaemonControl{nullptr};
int DomainMgrDebug = 0;

void set_status(const char* format, ...) {
  DaemonControl* d = pDaemonControl.load();
  if (!d) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  d->setStatus(text);
}

}  // namespace dmg
