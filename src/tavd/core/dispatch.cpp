#include "tavd/core/dispatch.h"

#include <cstdio>

#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"

soc_call_entry soc_call_tbl[kTavdMaxFds];
soc_call_entry wsoc_call_tbl[kTavdMaxFds];
fd_set read_select_mask;
fd_set write_select_mask;
int highest_fd = 0;
int num_wfds = 0;

static_assert(kTavdMaxFds <= FD_SETSIZE);

void null_func(std::uintptr_t arg) {
  tavd_trace(TRC_INIT, 0, 0, "main: null_func(0x%08lx)\n", static_cast<unsigned long>(arg));
}

void init_dispatch_tables() {
  for (int i = 0; i < kTavdMaxFds; ++i) {
    soc_call_tbl[i] = {static_cast<std::uintptr_t>(i), null_func};
    wsoc_call_tbl[i] = {static_cast<std::uintptr_t>(i), null_func};
  }
  FD_ZERO(&read_select_mask);
  FD_ZERO(&write_select_mask);
  num_wfds = 0;
}

void add_read_select(int fd, soc_callback_t callback, std::uintptr_t arg) {
  TAVD_ASSERT(fd >= 0 && fd < kTavdMaxFds, fd, kTavdMaxFds, "add_read_select");
  FD_SET(fd, &read_select_mask);
  soc_call_tbl[fd] = {arg, callback};
  if (fd > highest_fd) highest_fd = fd;
}

bool in_read_select(int fd) { return fd >= 0 && fd < kTavdMaxFds && FD_ISSET(fd, &read_select_mask); }
bool in_write_select(int fd) { return fd >= 0 && fd < kTavdMaxFds && FD_ISSET(fd, &write_select_mask); }

void free_read_select(int fd) {
  TAVD_ASSERT(in_read_select(fd), fd, 0, "free_read_select");
  FD_CLR(fd, &read_select_mask);
  soc_call_tbl[fd] = {static_cast<std::uintptr_t>(fd), null_func};
  if (fd == highest_fd)
    for (int i = fd - 1; i >= 0; --i)
      if (soc_call_tbl[i].callback != null_func || wsoc_call_tbl[i].callback != null_func) {
        highest_fd = i;
        break;
      }
}

void add_write_select(int fd, soc_callback_t callback, std::uintptr_t arg) {
  TAVD_ASSERT(fd >= 0 && fd < kTavdMaxFds, fd, kTavdMaxFds, "add_write_select");
  if (FD_ISSET(fd, &write_select_mask)) return;
  FD_SET(fd, &write_select_mask);
  wsoc_call_tbl[fd] = {arg, callback};
  ++num_wfds;
  if (fd > highest_fd) highest_fd = fd;
}

void free_write_select(int fd) {
  if (!in_write_select(fd)) return;
  FD_CLR(fd, &write_select_mask);
  wsoc_call_tbl[fd] = {static_cast<std::uintptr_t>(fd), null_func};
  --num_wfds;
}
