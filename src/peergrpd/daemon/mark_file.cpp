#include "peergrpd/daemon/mark_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

EMarkEvent markLastEvent = kMarkStartEvent;
EMarkState markLastState = kMarkNameServer;
bool markMade = false;
bool pathLookedUp = false;
std::string markPath;

constexpr mode_t kMarkMode = 0640;

// The path, or null when "COHORTD_MARKFILE" is not set.
const char* path() {
  if (!pathLookedUp) {
    const char* p = std::getenv("COHORTD_MARKFILE");
    if (p && *p) {
      markPath = p;
      pathLookedUp = true;
    }
  }
  return pathLookedUp ? markPath.c_str() : nullptr;
}

const char* requiredPath() {
  const char* p = path();
  if (!p) HA_FATAL_STOP("COHORTD_MARKFILE not specified.");
  return p;
}

// Opens the file without following a link; refuses anything but a regular
// file and takes group and other write away. The mark may sit in a directory
// others can write: a link planted there would have this root daemon write
// where it points, and a mark others can write would let them fake or hide
// how the daemon ended.
int openMark(const char* p, int flags) {
  int fd;
  do {
    fd = ::open(p, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kMarkMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if ((flags & O_ACCMODE) != O_RDONLY && (st.st_mode & 07777) != kMarkMode) ::fchmod(fd, kMarkMode);
  return fd;
}

int makeMark(const char* p, EMarkEvent event, EMarkState state) {
  int fd = openMark(p, O_RDWR | O_CREAT);
  if (fd < 0) {
    GS_TRACE(TRACE_ERROR) << "Cannot make mark file [" << p << "]." << endl;
    return -1;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    GS_TRACE(TRACE_ERROR) << "Cannot make mark file [" << p << "] because lseek() fails." << endl;
    return -1;
  }
  MarkRecord rec;
  rec.event = event;
  rec.state = state;
  rec.time = static_cast<std::uint32_t>(std::time(nullptr));
  rec.incarnation = gMyNodeId.getIncarnation().GetValue();
  std::string line = EncodeMarkLine(rec);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      GS_TRACE(TRACE_ERROR) << "Cannot make mark file [" << p << "]. write() fails" << endl;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  // A line not cut to its length or not on the disk is no mark the next
  // incarnation can read: reported as the write's failure, never as made.
  if (::ftruncate(fd, static_cast<off_t>(done)) != 0 || ::fdatasync(fd) != 0) {
    ::close(fd);
    GS_TRACE(TRACE_ERROR) << "Cannot make mark file [" << p << "]. write() fails" << endl;
    return -1;
  }
  ::close(fd);
  int nodes = 0;
  if (auto count = GetDaemonLayerHooks().nsNumberOfConfiguredNodes) nodes = count();
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG)
      << "We create a mark: " << event << " with " << state << " in [" << rec.incarnation
      << "] incarnation (size [" << nodes << "])." << endl;
  markLastEvent = event;
  markLastState = state;
  markMade = true;
  return 0;
}

}  // namespace

int Make_MarkFile(EMarkEvent event, EMarkState state) { return makeMark(requiredPath(), event, state); }

int Make_MarkFile_To_Die() {
  const char* p = path();
  // Traced, not asserted: this runs on the way out, from the assertion
  // report too, which would then report again from inside itself.
  if (!p) {
    GS_TRACE(TRACE_ERROR) << "COHORTD_MARKFILE not specified; no mark of this exit is made." << endl;
    return -1;
  }
  return makeMark(p, kMarkDiedEvent, markLastState);
}

bool Read_MarkFile(EMarkEvent* event, EMarkState* state, int* downSecs) {
  const char* p = requiredPath();
  int fd = openMark(p, O_RDONLY);
  if (fd < 0) {
    GS_TRACE(TRACE_FYI) << "MarkFile(" << p << ") not found " << "or failed to read" << endl;
    return false;
  }
  // A valid line is short; anything beyond this is not read.
  char buf[256];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  MarkRecord rec;
  rec.event = rec.state = rec.incarnation = -1;
  if (!DecodeMarkLine(buf, got, &rec)) {
    GS_TRACE(TRACE_FYI) << "The content of Markfile(" << p << ") is invalid: event=" << rec.event
                        << " reason=" << rec.state << " incar=" << rec.incarnation
                        << " when=" << rec.time << endl;
    return false;
  }
  markLastEvent = static_cast<EMarkEvent>(rec.event);
  markLastState = static_cast<EMarkState>(rec.state);
  *event = markLastEvent;
  *state = markLastState;
  long long down = 0;
  if (rec.event == kMarkDiedEvent) {
    down = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(rec.time);
    // A line from the future (clock set back) says nothing about the downtime.
    if (down < 0) down = 0;
    if (down > INT32_MAX) down = INT32_MAX;
  }
  *downSecs = static_cast<int>(down);
  GS_TRACE(TRACE_FYI) << "The previous Markfile(" << p << ") says:" << " event=" << rec.event
                      << " reason=" << rec.state << " incar=" << rec.incarnation
                      << " when=" << rec.time << " how_long=" << *downSecs << endl;
  return true;
}

EMarkEvent MarkLastEvent() { return markLastEvent; }
EMarkState MarkLastState() { return markLastState; }
bool MarkMade() { return markMade; }

void ResetMarkFileForTests() {
  pathLookedUp = false;
  markPath.clear();
  markLastEvent = kMarkStartEvent;
  markLastState = kMarkNameServer;
  markMade = false;
}
