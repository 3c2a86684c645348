/*
 * Finds a matching line in log files that are still being written. scan() picks the files to look
 * at, and scan_file() reads what lies beyond the saved offset of one file, joins it to the kept
 * unterminated tail and tests it line by line. Offset and tail live in files_, keyed by path
 * string, so successive scans continue each other.
 */
#include "cluster/log_scanner.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace cluster {
namespace {

// A scan reads at most this much per file, so a runaway log cannot stall a wait.
constexpr std::uintmax_t kMaxReadPerScan = 8u << 20;

std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(it->path());
  return out;
}

}  // namespace

LogMark mark_directory(const std::filesystem::path& dir) {
  LogMark mark;
  std::error_code ec;
  for (const auto& path : files_under(dir)) {
    auto size = std::filesystem::file_size(path, ec);
    if (!ec) mark.offsets[path.string()] = size;
  }
  return mark;
}

LogScanner LogScanner::directory(std::filesystem::path dir, LogMark from) {
  LogScanner s;
  s.dir_ = std::move(dir);
  // A file absent from the mark gets offset 0 on first sight, so a log created later is read from
  // its start.
  for (const auto& [path, offset] : from.offsets) s.files_[path].offset = offset;
  return s;
}

LogScanner LogScanner::file(std::filesystem::path path, std::uintmax_t from) {
  LogScanner s;
  s.file_ = std::move(path);
  s.files_[s.file_.string()].offset = from;
  return s;
}

std::optional<std::string> LogScanner::scan(const std::regex& pattern) {
  if (!file_.empty()) return scan_file(file_, pattern);
  for (const auto& path : files_under(dir_))
    if (auto line = scan_file(path, pattern)) return line;
  return std::nullopt;
}

std::optional<std::string> LogScanner::scan_file(const std::filesystem::path& path,
                                                 const std::regex& pattern) {
  FileState& st = files_[path.string()];
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // The tail goes too, or old bytes would be glued to the first new line: offset 500 with size 120
  // restarts at 0.
  if (size < st.offset) st = FileState{};
  if (size > st.offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(st.offset));
    std::string chunk(static_cast<size_t>(std::min(size - st.offset, kMaxReadPerScan)), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(in.gcount()));
    // Advances by what was really read, which may be less than the size promised.
    st.offset += chunk.size();
    st.partial += chunk;
    size_t start = 0;
    // A tail "ab" plus the chunk "c\nde" tests "abc" and keeps "de".
    for (size_t nl; (nl = st.partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = st.partial.substr(start, nl - start);
      if (std::regex_search(line, pattern)) {
        st.partial.erase(0, nl + 1);
        return line;
      }
    }
    st.partial.erase(0, start);
  }
  if (!st.partial.empty() && std::regex_search(st.partial, pattern)) return st.partial;
  return std::nullopt;
}

}  // namespace cluster
