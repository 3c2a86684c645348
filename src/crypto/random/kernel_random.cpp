/*
 * Fills a buffer from getrandom and, if that fails, reads what is still lacking from /dev/urandom.
 * Both loops carry on after short results and interrupted calls.
 */
#include "crypto/random/kernel_random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace ha::crypto {
namespace {

bool fromDevice(unsigned char *out, size_t length) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < length) {
    const ssize_t r = read(fd, out + got, length - got);
    if (r < 0 && errno == EINTR) continue;
    // An error or end of file leaves got short, which makes the result false.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return got == length;
}

}  // namespace

bool kernelRandom(unsigned char *out, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t r = getrandom(out + got, length - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fromDevice(out + got, length - got);
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace ha::crypto
