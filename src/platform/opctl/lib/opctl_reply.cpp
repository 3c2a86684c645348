// Replies of a daemon to the controller: a table of registered requests and
// the datagrams sent to each request's reply socket.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/opctl/opctl.h"

namespace {

constexpr int kSlots = 32;

struct Slot {
  bool used = false;
  unsigned generation = 0;
  unsigned long age = 0;
  opctlhdr hdr{};
};

std::mutex g_mutex;
Slot g_slots[kSlots];
unsigned long g_clock = 0;

int handle_of(int index) { return static_cast<int>(g_slots[index].generation % 0x100000) * kSlots + index + 1; }

int index_of(int handle) {
  if (handle <= 0) return -1;
  int index = (handle - 1) % kSlots;
  if (!g_slots[index].used || handle_of(index) != handle) return -1;
  return index;
}

}  // namespace

int opctlrrqs(const opctlreq* request) {
  if (request == nullptr) return OPCTL_EBADREQ;
  const opctl_retaddr& ra = request->hdr.retaddr;
  size_t path_len = ::strnlen(ra.sun_path, sizeof ra.sun_path);
  if (ra.sun_family != AF_UNIX || path_len == 0 || path_len >= sizeof ra.sun_path) return OPCTL_EBADREQ;
  std::lock_guard<std::mutex> lock(g_mutex);
  int pick = -1;
  for (int i = 0; i < kSlots && pick < 0; ++i)
    if (!g_slots[i].used) pick = i;
  if (pick < 0) {  // every slot taken: reuse the oldest, whose final reply never came
    pick = 0;
    for (int i = 1; i < kSlots; ++i)
      if (g_slots[i].age < g_slots[pick].age) pick = i;
  }
  Slot& s = g_slots[pick];
  s.used = true;
  s.generation++;
  s.age = ++g_clock;
  s.hdr = request->hdr;
  return handle_of(pick);
}

int opctlsrpy(int handle, void* reply, int length, int flags) {
  if (reply == nullptr || flags != 0 || length < OPCTL_HDR_SIZE || length > OPCTL_STATREP_BYTES)
    return OPCTL_EBADREQ;
  opctlhdr hdr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    int index = index_of(handle);
    if (index < 0) return OPCTL_EBADREQ;
    hdr = g_slots[index].hdr;
    auto* out = static_cast<opctlhdr*>(reply);
    std::memcpy(out->pad, hdr.pad, sizeof hdr.pad);
    out->retaddr = hdr.retaddr;
    out->dversion = hdr.dversion;
    if (out->cont == OPCTL_CONT_FINAL) g_slots[index].used = false;
  }
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, hdr.retaddr.sun_path, sizeof hdr.retaddr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return OPCTL_ESEND;
  // The master drains its reply socket at once; a bounded wait covers a full queue.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ssize_t n;
  do {
    n = ::sendto(fd, reply, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == length ? 0 : OPCTL_ESEND;
}
