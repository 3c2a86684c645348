#include "bios/cmoscfg/platform/program_state.h"

#include <limits.h>
#include <unistd.h>

namespace cmoscfg {

std::string programName;
OS* os = nullptr;
int CMOSupdated = 0;

std::string ownExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(kOwnExecutable, buf, sizeof buf - 1);
  if (n <= 0) return kOwnExecutable;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace cmoscfg
