#include "authsvcd/hba/local_addresses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "hostauth/locid/local_ids.h"

namespace {

std::mutex g_mu;
int g_events = -1;       // the routing socket, -1 when none could be had
bool g_tried = false;
bool g_valid = false;
std::vector<std::pair<std::uint32_t, std::string>> g_list;

void open_events() {
  g_tried = true;
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return;
  }
  g_events = fd;
}

// Reads every event waiting; true when there was one (or some were lost).
bool drain_events() {
  bool changed = false;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(g_events, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changed;
    return true;  // ENOBUFS (events lost) or anything else
  }
}

}  // namespace

int hba__local_addresses(std::vector<std::pair<std::uint32_t, std::string>> *out) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_tried) open_events();
  // Subscribed before the list is read, so no change after the reading is missed.
  if (g_events >= 0 && drain_events()) g_valid = false;
  if (g_events < 0 || !g_valid) {
    sec_locid_s *ids = nullptr;
    int rc = sec_get_locid_list(&ids, hostauth::kLocidNoLookup);
    if (rc != 0) return rc;
    g_list.clear();
    for (sec_locid_s *e = ids; e != nullptr; e = e->sls_next)
      if (e->sls_name != nullptr) g_list.emplace_back(e->sls_type, e->sls_name);
    sec_release_locid_list(ids);
    g_valid = g_events >= 0;
  }
  *out = g_list;
  return 0;
}
