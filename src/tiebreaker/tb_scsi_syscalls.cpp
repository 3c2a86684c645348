// The SCSI module's system calls on real devices. Untested on this project's
// machines, which have no SCSI generic devices.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "tiebreaker/tb_scsi.h"

namespace {

int sys_open(const char* path, int flags) { return ::open(path, flags | O_CLOEXEC); }
int sys_close(int fd) { return ::close(fd); }
int sys_get_scsi_id(int fd, sg_scsi_id* id) { return ::ioctl(fd, SG_GET_SCSI_ID, id); }
int sys_sg_io(int fd, sg_io_hdr* request) { return ::ioctl(fd, SG_IO, request); }
int sys_reset(int fd, int how) { return ::ioctl(fd, SG_SCSI_RESET, &how); }
void sys_pause_ms(unsigned ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

const tb_scsi_syscalls tb_scsi_real_syscalls = {sys_open, sys_close, sys_get_scsi_id, sys_sg_io, sys_reset,
                                                sys_pause_ms};
