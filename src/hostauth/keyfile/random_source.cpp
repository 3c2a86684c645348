/*
 * Serves random bytes one at a time from a 64-byte pool that is refilled from the system when it
 * runs empty. One mutex guards the pool, its fill count and the failure mark. A failed refill
 * still returns a byte, 0, so a caller gathers its bytes first and then asks random_failed whether
 * to keep them.
 */
#include "hostauth/keyfile/random_source.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

int randnum_seeded = 0;

namespace {

pthread_mutex_t g_random = PTHREAD_MUTEX_INITIALIZER;
unsigned char g_pool[64];
std::size_t g_left = 0;
// Set when the system gave no random bytes: keys made meanwhile are refused,
// never handed out weak.
bool g_failed = false;

std::size_t fill(unsigned char *buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = getrandom(buf + got, len - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (got == len)
    return got;
  // Continues behind the bytes getrandom already gave.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && got < len) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (fd >= 0)
    close(fd);
  return got;
}

}  // namespace

int sec__randnum(void) {
  pthread_mutex_lock(&g_random);
  randnum_seeded = 1;
  // A partial fill counts as empty, so the next call tries again. A full pool is used from index
  // 63 down to 0.
  if (g_left == 0)
    g_left = fill(g_pool, sizeof(g_pool)) == sizeof(g_pool) ? sizeof(g_pool) : 0;
  int byte = 0;
  if (g_left > 0) {
    byte = g_pool[--g_left];
    g_pool[g_left] = 0;  // a byte handed out is not kept
  } else {
    g_failed = true;
  }
  pthread_mutex_unlock(&g_random);
  return byte;
}

namespace hostauth {

bool random_failed() {
  pthread_mutex_lock(&g_random);
  bool f = g_failed;
  g_failed = false;
  pthread_mutex_unlock(&g_random);
  return f;
}

}  // namespace hostauth
