// Recording the daemon profile and dae_init: parent detection, detaching,
// descriptors, the controller channel and the single-instance lock.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dae/dae_internal.h"

dae_profile dae_prof__INTERNAL__;
int dae_pid__INTERNAL__ = 0;

namespace {

dae_profile& P = dae_prof__INTERNAL__;

bool recording_closed() { return dae_pid__INTERNAL__ != 0; }

template <typename F>
void for_kinds(int parents, F f) {
  for (int k = 0; k < 3; ++k)
    if (parents & (1 << k)) f(P.kinds[k]);
}

}  // namespace

int dae_init_psalloc(int parents, int mode, int a, int b) {
  if (recording_closed()) return 0;
  for_kinds(parents, [&](dae_kind_prof& k) {
    k.ps_mode = mode;
    k.ps_a = a;
    k.ps_b = b;
    k.flags |= DAE_KF_PSALLOC;
  });
  return 0;
}

int dae_init_lowps(int parents, void (*handler)(int), int flag) {
  if (recording_closed()) return 0;
  for_kinds(parents, [&](dae_kind_prof& k) {
    k.lowps = handler;
    k.flags |= DAE_KF_LOWPS;
    if (flag) k.flags |= DAE_KF_LOWPS_FLAG;
  });
  return 0;
}

int dae_init_prevent_zombies(int parents, int restart) {
  if (recording_closed()) return 0;
  for_kinds(parents, [&](dae_kind_prof& k) {
    k.flags |= DAE_KF_ZOMBIES;
    if (restart) k.flags |= DAE_KF_ZOMBIES_RESTART;
  });
  return 0;
}

int dae_init_exclusive(int parents, const char* file, int id) {
  if (recording_closed()) return 0;
  for_kinds(parents, [&](dae_kind_prof& k) {
    k.excl_file = file;
    k.excl_id = static_cast<unsigned char>(id & 0xFF);
    k.flags |= DAE_KF_EXCLUSIVE;
  });
  return 0;
}

int dae_init_keep_files_open(int parents) {
  if (recording_closed()) return 0;
  for_kinds(parents, [&](dae_kind_prof& k) { k.flags |= DAE_KF_KEEP_OPEN; });
  return 0;
}

int dae_init_OPCTL_sig(int sigNormal, int sigForced, const dae_req_sig* cb, int restart) {
  if (recording_closed()) return 0;
  P.channel = DAE_CHAN_SIGNALS;
  P.sig_normal = sigNormal;
  P.sig_forced = sigForced;
  P.sig_normal_cb = cb ? cb->dae_stop_normal : nullptr;
  P.sig_forced_cb = cb ? cb->dae_stop_forced : nullptr;
  P.req = {};
  P.req.dae_stop_cancel = cb ? cb->dae_stop_cancel : nullptr;
  P.restart = restart;
  return 0;
}

int dae_init_term_sig(void (*handler)(int), int restart) {
  dae_req_sig cb{handler, handler, handler};
  return dae_init_OPCTL_sig(SIGTERM, SIGTERM, &cb, restart);
}

int dae_init_OPCTL_msq(int* fd, int key, int type, const dae_req_msq* cb, int restart) {
  if (recording_closed()) return 0;
  P.channel = DAE_CHAN_MSQ;
  P.fd_var = fd;
  P.msq_key = key;
  P.msq_type = type;
  P.req = cb ? *cb : dae_req_sock{};
  P.restart = restart;
  return 0;
}

int dae_init_OPCTL_sock(int* fd, const dae_req_sock* cb, int restart) {
  if (recording_closed()) return 0;
  P.channel = DAE_CHAN_SOCK;
  P.fd_var = fd;
  P.req_fd = fd ? *fd : -1;
  P.req = cb ? *cb : dae_req_sock{};
  P.restart = restart;
  return 0;
}

int dae_init_OPCTL_sock_block() {
  if (recording_closed()) return 0;
  P.keep_blocking = 1;
  return 0;
}

int dae_process_is_the_daemon() { return dae_pid__INTERNAL__ > 0 && ::getpid() == dae_pid__INTERNAL__; }

namespace {

void empty_handler(int) {}

void zombie_killer(int) {
  int saved = errno;
  for (;;) {
    pid_t r = ::waitpid(-1, nullptr, WNOHANG);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  errno = saved;
}

// Kind index 1: descriptors 0, 1 and 2 are one IPv4 socket.
int inetd_test(bool* is_inetd) {
  *is_inetd = false;
  sockaddr_in first{};
  for (int fd = 0; fd < 3; ++fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      if (errno == EBADF || errno == ENOTSOCK) return 0;
      DAE_SET_ERRNO("getsockname", errno);
      return 4;
    }
    if (ss.ss_family != AF_INET) return 0;
    sockaddr_in in;
    std::memcpy(&in, &ss, sizeof in);
    if (fd == 0)
      first = in;
    else if (in.sin_addr.s_addr != first.sin_addr.s_addr || in.sin_port != first.sin_port)
      return 0;
  }
  *is_inetd = true;
  return 0;
}

bool g_parent_cached = false;
dae_procinfo g_parent;

int controller_test(bool* is_controller, pid_t* parent) {
  *is_controller = false;
  *parent = ::getppid();
  // 0: the parent lives outside this process's PID namespace (the node's
  // controller never does).
  if (*parent == 0) return 0;
  if (!g_parent_cached) {
    if (dae_getprocs(static_cast<int>(*parent), &g_parent) < 0) return 4;
    g_parent_cached = true;
  }
  if (g_parent.state < 3) {
    DAE_SET_ERROR(DAE_EM_PPROCENTRYSTATE);
    return 4;
  }
  if (g_parent.pid != *parent) {
    DAE_SET_ERROR(DAE_EM_PPROCENTRYPID);
    return 4;
  }
  char name[8] = {};
  std::memcpy(name, g_parent.comm, std::min(sizeof name, sizeof g_parent.comm));
  char want[8] = {};
  std::memcpy(want, OPCTL_MASTER_NAME, sizeof OPCTL_MASTER_NAME);
  *is_controller = std::memcmp(name, want, 8) == 0 && g_parent.uid == 0 && g_parent.ppid == 1 &&
                   g_parent.pgrp == g_parent.pid && g_parent.sid == g_parent.pid && g_parent.tty == 0;
  return 0;
}

int detect_parent(int allowed, int* kind, pid_t* controller) {
  if (allowed < 1 || allowed > 7) {
    DAE_SET_ERROR(DAE_EM_PINVALID);
    return 2;
  }
  bool inetd = false;
  if (int rc = inetd_test(&inetd)) return rc;
  if (inetd) {
    if (!(allowed & DAE_P_INETD)) {
      DAE_SET_ERROR(DAE_EM_PWRONG_INETD);
      return 3;
    }
    *kind = 1;
    return 0;
  }
  bool ctl = false;
  if (int rc = controller_test(&ctl, controller)) return rc;
  if (ctl) {
    if (!(allowed & DAE_P_OPCTL)) {
      DAE_SET_ERROR(DAE_EM_PWRONG_OPCTL);
      return 3;
    }
    *kind = 0;
    return 0;
  }
  if (!(allowed & DAE_P_OTHER)) {
    DAE_SET_ERROR(DAE_EM_PWRONG_OTHER);
    return 3;
  }
  *kind = 2;
  return 0;
}

int set_handler(int sig, void (*fn)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = fn ? fn : SIG_DFL;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (::sigaction(sig, &sa, nullptr) != 0) {
    DAE_SET_ERRNO("sigaction", errno);
    return 7;
  }
  return 0;
}

// Leaves the shell: the parent returns at once; the child waits until it has gone.
int migrate() {
  int p[2];
  if (::pipe(p) != 0) {
    DAE_SET_ERRNO("pipe", errno);
    return 5;
  }
  pid_t shell = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    DAE_SET_ERRNO("fork", errno);
    ::close(p[0]);
    ::close(p[1]);
    return 5;
  }
  if (pid > 0) ::_exit(0);
  ::close(p[1]);
  char c;
  while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(p[0]);
  // Reparented once the parent has gone: to process 1, or to a subreaper.
  while (::getppid() == shell) ::sleep(1);
  return 0;
}

bool has_controlling_tty() {
  char name[L_ctermid];
  if (!::ctermid(name) || !name[0]) return false;
  int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno != ENXIO;
}

int own_session() {
  ::setsid();
  pid_t me = ::getpid();
  if (::getsid(0) != me && ::getpgrp() != me) {
    DAE_SET_ERROR(DAE_EM_SESSION);
    return 6;
  }
  if (has_controlling_tty()) {
    char name[L_ctermid];
    if (::ctermid(name)) {
      int fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        ::ioctl(fd, TIOCNOTTY);
        ::close(fd);
      }
    }
    if (has_controlling_tty()) {
      DAE_SET_ERROR(DAE_EM_SESSION);
      return 6;
    }
  }
  return 0;
}

int std_descriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) continue;
    if (errno != EBADF) {
      DAE_SET_ERRNO("fstat", errno);
      return 9;
    }
    int got = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (got < 0) {
      DAE_SET_ERRNO("open", errno);
      return 9;
    }
    if (got != fd) {
      ::close(got);
      DAE_SET_ERROR(DAE_EM_DEVNULLFD);
      return 9;
    }
  }
  return 0;
}

int g_sem_id = -1;
pid_t g_sem_owner = 0;

void remove_semaphore() {
  if (g_sem_id >= 0 && ::getpid() == g_sem_owner) ::semctl(g_sem_id, 0, IPC_RMID);
}

int exclusive(const dae_kind_prof& k) {
  if (k.excl_file == nullptr || k.excl_id == 0) {
    DAE_SET_ERROR(DAE_EM_EXCLINVALID);
    return 15;
  }
  key_t key = ::ftok(k.excl_file, k.excl_id);
  if (key == static_cast<key_t>(-1)) {
    DAE_SET_ERRNO("ftok", errno);
    return 16;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    int id = ::semget(key, 1, IPC_CREAT | 0664);
    if (id < 0) {
      DAE_SET_ERRNO("semget", errno);
      return 16;
    }
    sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    int rc;
    do {
      rc = ::semop(id, ops, 2);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      g_sem_id = id;
      g_sem_owner = ::getpid();
      std::atexit(remove_semaphore);
      return 0;
    }
    if (errno == EAGAIN) {
      DAE_SET_ERROR(DAE_EM_EXCLBUSY);
      return 17;
    }
    if (errno != EINVAL && errno != EIDRM) break;
  }
  DAE_SET_ERRNO("semop", errno);
  return 16;
}

int run_profile(int kind, pid_t controller) {
  const dae_kind_prof& k = P.kinds[kind];
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    ::sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) != 0) {
      DAE_SET_ERRNO("sigaction", errno);
      return 7;
    }
  }
  if (kind == 2 && ::getppid() != 1)
    if (int rc = migrate()) return rc;
  if (k.flags & DAE_KF_PSALLOC) {
    if (k.ps_mode > DAE_A_EARLY || k.ps_mode < 0) {
      DAE_SET_ERROR(DAE_EM_AINVALID);
      return 13;
    }
    if (k.ps_mode == DAE_A_LATE || k.ps_mode == DAE_A_EARLY) {
      DAE_SET_ERROR(DAE_EM_NOPSALLOC);
      return 12;
    }
  }
  if (int rc = own_session()) return rc;
  if (int rc = set_handler(SIGPIPE, SIG_IGN, 0)) return rc;
  if (kind != 0)
    if (int rc = set_handler(SIGTERM, P.req.dae_stop_cancel, P.restart ? SA_RESTART : 0)) return rc;
  if (k.flags & DAE_KF_ZOMBIES)
    if (int rc = set_handler(SIGCHLD, zombie_killer, SA_NOCLDSTOP | ((k.flags & DAE_KF_ZOMBIES_RESTART) ? SA_RESTART : 0)))
      return rc;
  if (!(k.flags & DAE_KF_KEEP_OPEN)) ::close_range(kind == 2 ? 0 : 3, ~0U, 0);
  if (int rc = std_descriptors()) return rc;
  if (::chdir("/") != 0) {
    DAE_SET_ERRNO("chdir", errno);
    return 10;
  }
  ::umask(0);
  if (kind == 0) {
    if (int rc = dae_setup_channel__INTERNAL__(controller)) return rc;
    if (int rc = std_descriptors()) return rc;
  }
  if (k.flags & DAE_KF_EXCLUSIVE)
    if (int rc = exclusive(k)) return rc;
  return 0;
}

}  // namespace

int dae_init(int* parents, dae_error_detail* detail) {
  int saved = errno;
  if (P.fd_var) *P.fd_var = -1;
  dae_detail_init__INTERNAL__(detail, "dae_init");
  if (dae_pid__INTERNAL__ != 0) {
    DAE_SET_ERROR(DAE_EM_NOTAGAIN);
    errno = saved;
    return 1;
  }
  int allowed = parents ? *parents : 0;
  if (parents) *parents = 0;
  int kind = -1;
  pid_t controller = 0;
  int rc = detect_parent(allowed, &kind, &controller);
  if (rc == 0) {
    if (parents) *parents = 1 << kind;
    rc = run_profile(kind, controller);
  }
  dae_pid__INTERNAL__ = rc == 0 ? ::getpid() : -1;
  errno = saved;
  return rc;
}

void dae_pause_for_debugger() {
  int saved = errno;
  struct sigaction sa{}, old{};
  sa.sa_handler = empty_handler;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGCONT, &sa, &old);
  ::pause();
  ::sigaction(SIGCONT, &old, nullptr);
  errno = saved;
}
