// The library's own trace lines, appended to the file named at init.
#pragma once

#include <cstdio>
#include <string>

namespace kzprm {

class TraceLog {
 public:
  TraceLog() = default;
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;
  ~TraceLog();

  // Opens path for appending (empty = no file); level 1 = problems only.
  void open(const std::string& path);
  void setLevel(int level) { level_ = level; }
  bool on(int level) const { return file_ && level <= level_; }

  // Writes one line with a time stamp, when level is on.
  void line(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  FILE* file_ = nullptr;
  int level_ = 1;
};

}  // namespace kzprm
