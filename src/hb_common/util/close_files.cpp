#include "hb_common/util/close_files.h"

#include <unistd.h>

#include <cerrno>

int close_files(int closemin) {
  errno = 0;
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0) {
    if (errno != 0) return errno;
    limit = 32767;
  }
  for (long fd = closemin < 0 ? 0 : closemin; fd < limit; ++fd) ::close(static_cast<int>(fd));
  return 0;
}
