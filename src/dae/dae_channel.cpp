// Setting up the controller channel when the controller is the parent.
#include <fcntl.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "dae/dae_internal.h"

dae_channel_state dae_chan__INTERNAL__;

namespace {

dae_profile& P = dae_prof__INTERNAL__;

void exit_at_once(int) { ::_exit(0); }

int install(int sig, void (*fn)(int), const sigset_t& mask) {
  struct sigaction sa{};
  sa.sa_handler = fn ? fn : SIG_DFL;
  sa.sa_mask = mask;
  sa.sa_flags = P.restart ? SA_RESTART : 0;
  if (::sigaction(sig, &sa, nullptr) != 0) {
    DAE_SET_ERRNO("sigaction", errno);
    return 11;
  }
  return 0;
}

int setup_signals() {
  int sn = P.sig_normal, sf = P.sig_forced;
  auto* ncb = P.sig_normal_cb;
  auto* fcb = P.sig_forced_cb;
  auto* ccb = P.req.dae_stop_cancel;
  bool bad = sn < 0 || sn > 30 || sf < 0 || sf > 30 || (sn == 0 && ncb) || (sn == SIGTERM && ccb != ncb) ||
             (sn == sf && ncb != fcb) || (sf == 0 && fcb) || (sf == SIGTERM && fcb != ccb);
  if (bad) {
    DAE_SET_ERROR(DAE_EM_OPCTL_SIG);
    return 11;
  }
  sigset_t mask;
  ::sigemptyset(&mask);
  if (sn) ::sigaddset(&mask, sn);
  if (sf) ::sigaddset(&mask, sf);
  if (sn && sn != SIGTERM)
    if (int rc = install(sn, ncb ? ncb : exit_at_once, mask)) return rc;
  if (sf && sf != SIGTERM)
    if (int rc = install(sf, fcb ? fcb : exit_at_once, mask)) return rc;
  sigset_t none;
  ::sigemptyset(&none);
  if (int rc = install(SIGTERM, ccb, none)) return rc;
  dae_chan__INTERNAL__.kind = DAE_CHAN_SIGNALS;
  return 0;
}

int setup_queue(pid_t controller) {
  if (::geteuid() != 0 && ::getegid() != 0) {
    DAE_SET_ERROR(DAE_EM_OPCTL_MSQ_PERM);
    return 11;
  }
  int id = ::msgget(static_cast<key_t>(P.msq_key), IPC_CREAT | 0660);
  if (id < 0) {
    DAE_SET_ERRNO("msgget", errno);
    return 11;
  }
  sigset_t none;
  ::sigemptyset(&none);
  if (int rc = install(SIGTERM, P.req.dae_stop_cancel, none)) return rc;
  dae_chan__INTERNAL__ = {DAE_CHAN_MSQ, id, controller};
  if (P.fd_var) *P.fd_var = id;
  return 0;
}

int setup_socket(pid_t controller) {
  if (::geteuid() != 0 && ::getegid() != 0) {
    DAE_SET_ERROR(DAE_EM_OPCTL_SOCK_PERM);
    return 11;
  }
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (::getsockname(0, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    DAE_SET_ERRNO("getsockname", errno);
    return 11;
  }
  if (P.req_fd >= 0 && P.req_fd <= 2) {
    DAE_SET_ERROR(DAE_EM_OPCTL_SOCK_FD);
    return 11;
  }
  int fd = ::fcntl(0, F_DUPFD, P.req_fd < 0 ? 3 : P.req_fd);
  if (fd < 0) {
    DAE_SET_ERRNO("fcntl", errno);
    return 11;
  }
  if (P.req_fd >= 0 && fd != P.req_fd) {
    ::close(fd);
    DAE_SET_ERROR(DAE_EM_OPCTL_SOCK_DUP);
    return 11;
  }
  if (::close(0) != 0) {
    DAE_SET_ERRNO("close", errno);
    return 11;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || (!P.keep_blocking && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    DAE_SET_ERRNO("fcntl", errno);
    return 11;
  }
  // The kernel's credentials of each request tell whether the controller sent it.
  int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
    DAE_SET_ERRNO("setsockopt", errno);
    return 11;
  }
  sigset_t none;
  ::sigemptyset(&none);
  if (int rc = install(SIGTERM, P.req.dae_stop_cancel, none)) return rc;
  dae_chan__INTERNAL__ = {DAE_CHAN_SOCK, fd, controller};
  if (P.fd_var) *P.fd_var = fd;
  return 0;
}

}  // namespace

int dae_setup_channel__INTERNAL__(pid_t controller) {
  switch (P.channel) {
    case DAE_CHAN_SIGNALS: return setup_signals();
    case DAE_CHAN_MSQ: return setup_queue(controller);
    case DAE_CHAN_SOCK: return setup_socket(controller);
    default: DAE_SET_ERROR(DAE_EM_OPCTL_COMM); return 11;
  }
}
