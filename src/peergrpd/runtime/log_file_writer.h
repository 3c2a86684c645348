// One log file of the daemon, written through its own descriptor: created
// 0600 (the logs hold what clients sent and who they are), opened
// close-on-exec so that no child of the daemon inherits it, and written a
// line at a time. Dispatch thread only.
#pragma once

#include <cstddef>
#include <string>

class LogFileWriter {
 public:
  static constexpr unsigned kMode = 0600;

  LogFileWriter() = default;
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Creates or truncates the file; false (errno set) when it cannot.
  bool open(const std::string& name);
  bool is_open() const { return fd_ >= 0; }
  void close();
  // Buffers text until flush.
  void write(const char* text, std::size_t n);
  void write(const std::string& text) { write(text.data(), text.size()); }
  // Writes what is buffered; a failure leaves good() false until clear().
  void flush();
  bool good() const { return good_; }
  // The state as a stream's rdstate() gives it: 0, or 1 (bad) after a failure.
  int rdstate() const { return good_ ? 0 : 1; }
  void clear() { good_ = true; }
  // The descriptor, for tests; -1 when closed.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool good_ = true;
  std::string pending_;
};
