#include "peergrpd/runtime/log_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LogFileWriter::~LogFileWriter() { close(); }

bool LogFileWriter::open(const std::string& name) {
  close();
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kMode);
  if (fd < 0) return false;
  // A file left from an older start may have been made with a wider mode
  // (a log that is a device or a pipe keeps its own).
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != kMode) ::fchmod(fd, kMode);
  fd_ = fd;
  good_ = true;
  return true;
}

void LogFileWriter::close() {
  if (fd_ < 0) return;
  flush();
  ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

void LogFileWriter::write(const char* text, std::size_t n) {
  if (fd_ < 0) {
    good_ = false;
    return;
  }
  pending_.append(text, n);
}

void LogFileWriter::flush() {
  if (fd_ < 0) {
    pending_.clear();
    return;
  }
  std::size_t at = 0;
  while (at < pending_.size()) {
    ssize_t w = ::write(fd_, pending_.data() + at, pending_.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      good_ = false;
      break;
    }
    at += static_cast<std::size_t>(w);
  }
  pending_.clear();
}
