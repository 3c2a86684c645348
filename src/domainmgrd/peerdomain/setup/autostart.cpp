/*
 * Creates and removes the two marker files, sharing one helper that treats a marker already
 * present as success. Nothing is kept in memory: the files themselves are the only state.
 */
#include "domainmgrd/peerdomain/setup/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domainmgrd/base/dmg_paths.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// The texts with their NUL byte, as the start-up scripts expect them.
const char kDefinedText[] = "Do not remove this file as long as the node is defined to any domains.\n";
const char kOnlineText[] = "Do not remove this file as long as the node is online in a peer domain.\n";

void enable(const std::string& path, const char* text, std::size_t size) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Another process may create the marker between the stat and this exclusive open; that counts
    // as done.
    if (errno == EEXIST) return;
    throw norq_rmf::RMOperError("PeerDomainRccp::enableAutoStart", __LINE__, __FILE__, "open", errno);
  }
  ::fchmod(fd, 0644);
  ssize_t w = ::write(fd, text, size);
  int e = errno;
  ::close(fd);
  // A short write sets no errno, so it is reported as EIO; a failed one uses the value saved
  // before close.
  if (w != static_cast<ssize_t>(size))
    throw norq_rmf::RMOperError("PeerDomainRccp::enableAutoStart", __LINE__, __FILE__, "write", w < 0 ? e : EIO);
}

}  // namespace

std::string autostart_marker() { return cfg_path("DomainMgr.autostart"); }
std::string online_autostart_marker() { return cfg_path("DomainMgr-online.autostart"); }

// sizeof counts the terminating NUL only because the text is an array; a pointer would give the
// pointer's size.
void enableAutoStart() { enable(autostart_marker(), kDefinedText, sizeof kDefinedText); }
void disableAutoStart() { ::unlink(autostart_marker().c_str()); }
void enableOnlineAutoStart() { enable(online_autostart_marker(), kOnlineText, sizeof kOnlineText); }
void disableOnlineAutoStart() { ::unlink(online_autostart_marker().c_str()); }

}  // namespace dmg
