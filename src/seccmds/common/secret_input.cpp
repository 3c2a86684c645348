/*
 * Reads a secret from standard input, a file or the argument itself. read_secret_arg picks the
 * source; read_line takes one byte per read, so nothing after the newline is consumed. *out is
 * replaced only on kOk and otherwise keeps its old content.
 */
#include "seccmds/common/secret_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kz_cu/cu_file.h"

namespace seccmd {

void Secret::wipe() {
  if (!bytes_.empty())
    explicit_bzero(bytes_.data(), bytes_.size());
  bytes_.clear();
  size_ = 0;
}

void Secret::assign(const char *data, std::size_t n) {
  // The new size may move the vector to other storage, so the old bytes are zeroed first; data
  // must therefore not point into this object.
  wipe();
  bytes_.assign(n + 1, '\0');
  std::memcpy(bytes_.data(), data, n);
  size_ = n;
}

namespace {

// One line of fd, at most max characters before its end; the buffer is
// zeroed whatever happens.
SecretRead read_line(int fd, std::size_t max, Secret *out) {
  std::vector<char> buf(max + 2, '\0');
  std::size_t got = 0;
  SecretRead rc = SecretRead::kOk;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      rc = SecretRead::kUnreadable;
      break;
    }
    if (n == 0 || c == '\n')
      break;
    // One character over max is stored, since it may be a carriage return: with max 4, "abcd\r\n"
    // stores five and drops the last below, while a sixth gives kTooLong.
    if (got > max) {
      rc = SecretRead::kTooLong;
      break;
    }
    buf[got++] = c;
  }
  if (rc == SecretRead::kOk && got > 0 && buf[got - 1] == '\r')
    got--;
  if (rc == SecretRead::kOk && got > max)
    rc = SecretRead::kTooLong;
  if (rc == SecretRead::kOk)
    out->assign(buf.data(), got);
  explicit_bzero(buf.data(), buf.size());
  return rc;
}

}  // namespace

SecretRead read_secret_arg(const char *arg, std::size_t max, Secret *out, std::string *where) {
  if (arg == nullptr)
    return SecretRead::kUnreadable;
  if (std::strcmp(arg, "-") == 0) {
    *where = "standard input";
    return read_line(0, max, out);
  }
  if (arg[0] == '@') {
    *where = arg + 1;
    int fd = cu_open_regular_1(arg + 1, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return SecretRead::kUnreadable;
    SecretRead rc = read_line(fd, max, out);
    close(fd);
    return rc;
  }
  *where = "the command line";
  std::size_t n = std::strlen(arg);
  if (n > max)
    return SecretRead::kTooLong;
  out->assign(arg, n);
  return SecretRead::kOk;
}

}  // namespace seccmd
