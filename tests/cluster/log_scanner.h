// Incremental search of growing log files for a line matching a pattern.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

namespace cluster {

// Sizes of log files at one moment; a search that starts from a mark ignores
// what was written before it.
struct LogMark {
  std::map<std::string, std::uintmax_t> offsets;  // path -> bytes already seen
};

// The sizes of every regular file under `dir` (recursively) now.
LogMark mark_directory(const std::filesystem::path& dir);

// Reads only what was appended since its last look. A file that shrinks was
// rotated or truncated and is read again from its start. One thread at a time.
class LogScanner {
 public:
  // Watches every regular file under `dir`, including files created later.
  static LogScanner directory(std::filesystem::path dir, LogMark from = {});
  // Watches one file, starting at byte `from`.
  static LogScanner file(std::filesystem::path path, std::uintmax_t from = 0);

  // Looks once at the new bytes; returns the first matching line (the
  // unterminated last line is tested too).
  std::optional<std::string> scan(const std::regex& pattern);

 private:
  struct FileState {
    std::uintmax_t offset = 0;
    std::string partial;  // bytes after the last newline
  };
  std::optional<std::string> scan_file(const std::filesystem::path& path,
                                       const std::regex& pattern);

  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::map<std::string, FileState> files_;
};

}  // namespace cluster
