// Preloaded into pulsard by the start-up test to make one call of the daemon UDP
// socket's set-up fail, as a system short of descriptors, buffers or threads
// would: PULSARD_TEST_RSOCK_FAULT names the call ("socket", "sndbuf", "rcvbuf",
// "broadcast", "attr" or "create"). Nothing else is changed.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

namespace {

bool fault(const char* name) {
  const char* f = std::getenv("PULSARD_TEST_RSOCK_FAULT");
  return f != nullptr && std::strcmp(f, name) == 0;
}

// The daemon UDP socket turns broadcast on just before it prepares its thread.
bool g_broadcast_set = false;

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
  return next<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  if (level == SOL_SOCKET && ((name == SO_SNDBUF && fault("sndbuf")) || (name == SO_RCVBUF && fault("rcvbuf")))) {
    errno = ENOBUFS;
    return -1;
  }
  return next<int (*)(int, int, int, void*, socklen_t*)>("getsockopt")(fd, level, name, value, len);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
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
  return next<int (*)(pthread_attr_t*)>("pthread_attr_init")(attr);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  int inherit = PTHREAD_INHERIT_SCHED;
  if (attr != nullptr) pthread_attr_getinheritsched(attr, &inherit);
  if (g_broadcast_set && inherit == PTHREAD_EXPLICIT_SCHED && fault("create")) return EAGAIN;
  return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(thread, attr,
                                                                                                     start, arg);
}

}  // extern "C"
