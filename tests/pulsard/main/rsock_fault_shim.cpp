// Preloaded into pulsard by the start-up test to make one call of the daemon's socket
// set-up fail, as a system short of descriptors, buffers or threads would:
// PULSARD_TEST_RSOCK_FAULT names the call. Of the daemon UDP socket: "socket",
// "sndbuf", "rcvbuf", "broadcast", "attr" or "create" (its heartbeating thread). Of
// the clients' listening socket made after it: "local-sndbuf" (setting the send
// buffer), "local-getsndbuf", "local-bind" (errno EADDRNOTAVAIL, 99), "local-attr"
// or "local-create" (its accept thread). "client-attr" and "client-create" fail the
// threads of the first client connection accepted, once. Nothing else is changed.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
  const char* f = std::getenv("PULSARD_TEST_RSOCK_FAULT");
  return f != nullptr && std::strcmp(f, name) == 0;
}

// The daemon UDP socket turns broadcast on just before it prepares its thread.
bool g_broadcast_set = false;
// The clients' listening socket: the first stream socket of the local family after
// the UDP socket; bound once it has its file.
std::atomic<int> g_local_fd{-1};
std::atomic<bool> g_local_bound{false};
// A client connection was accepted; its threads' fault is spent once used.
std::atomic<bool> g_accepted{false};
std::atomic<bool> g_client_fault_spent{false};

bool local_fault(int fd, const char* name) { return fd >= 0 && fd == g_local_fd.load() && fault(name); }

// The first thread set-up of the listener's accept thread, or of the first accepted
// client's threads, when the fault names it.
bool thread_fault(const char* local_name, const char* client_name) {
  if (g_local_bound.load() && !g_accepted.load() && fault(local_name)) return true;
  if (g_accepted.load() && fault(client_name)) return !g_client_fault_spent.exchange(true);
  return false;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
  if (domain == AF_INET && (type & 0xF) == SOCK_DGRAM && fault("socket")) {
    errno = EMFILE;
    return -1;
  }
  int fd = next<int (*)(int, int, int)>("socket")(domain, type, protocol);
  if (fd >= 0 && domain == AF_UNIX && (type & 0xF) == SOCK_STREAM && g_broadcast_set) {
    int none = -1;
    g_local_fd.compare_exchange_strong(none, fd);
  }
  return fd;
}

int bind(int fd, const sockaddr* address, socklen_t len) {
  if (local_fault(fd, "local-bind")) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  int rc = next<int (*)(int, const sockaddr*, socklen_t)>("bind")(fd, address, len);
  if (rc == 0 && fd == g_local_fd.load()) g_local_bound = true;
  return rc;
}

int accept4(int fd, sockaddr* address, socklen_t* len, int flags) {
  int rc = next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4")(fd, address, len, flags);
  if (rc >= 0 && fd == g_local_fd.load()) g_accepted = true;
  return rc;
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  if (level == SOL_SOCKET && ((name == SO_SNDBUF && fault("sndbuf")) || (name == SO_RCVBUF && fault("rcvbuf")) ||
                              (name == SO_SNDBUF && local_fault(fd, "local-getsndbuf")))) {
    errno = ENOBUFS;
    return -1;
  }
  return next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt")(fd, level, name, value, len);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  if (level == SOL_SOCKET && name == SO_SNDBUF && local_fault(fd, "local-sndbuf")) {
    errno = ENOBUFS;
    return -1;
  }
  if (level == SOL_SOCKET && name == SO_BROADCAST) {
    if (fault("broadcast")) {
      errno = ENOPROTOOPT;
      return -1;
    }
    g_broadcast_set = true;
  }
  return next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt")(fd, level, name, value, len);
}

int pthread_attr_init(pthread_attr_t* attr) {
  if (g_broadcast_set && fault("attr")) return ENOMEM;
  if (thread_fault("local-attr", "client-attr")) return ENOMEM;
  return next<int (*)(pthread_attr_t*)>("pthread_attr_init")(attr);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  int inherit = PTHREAD_INHERIT_SCHED;
  if (attr != nullptr) pthread_attr_getinheritsched(attr, &inherit);
  if (g_broadcast_set && inherit == PTHREAD_EXPLICIT_SCHED && fault("create")) return EAGAIN;
  if (inherit == PTHREAD_EXPLICIT_SCHED && thread_fault("local-create", "client-create")) return EAGAIN;
  return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(thread, attr,
                                                                                                     start, arg);
}

}  // extern "C"
