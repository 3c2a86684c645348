// regcheck: compares the change counters of the tables a version list file names with
// the versions recorded there ("srtools/format/version_list.h").
//
//   regcheck directory list-file-name
//
// The list file is directory/list-file-name; the local tree is directory/local_tree,
// mounted at "/Server". One line per table ("TCC for ... is ..., version is ..."); when
// any table is out of date, then the file name of every listed table, one per line.
// Exit codes: 0 all current; 1 some out of date; 2 a bad command line, a list file
// that cannot be read or is malformed, or a failed registry call.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/kz_cu/error_text.h"
#include "platform/kz_sr/sr.h"
#include "srtools/format/version_list.h"

namespace {

// The paths are limited as they always were; longer ones are refused, never cut.
constexpr std::size_t kPathMax = 1024;

[[noreturn]] void sr_failed(const char* call, int rc) {
  std::fprintf(stderr, "SR function %s() returned %d/%s\n", call, rc, kz::cu::thread_error_text().c_str());
  std::exit(2);
}

[[noreturn]] void file_failed(const char* format, const std::string& path) {
  int e = errno;
  std::fprintf(stderr, format, path.c_str(), e, std::strerror(e));
  std::exit(2);
}

std::string read_list(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) file_failed("Error opening %s, error is %d/%s\n", path);
  struct stat st;
  if (::fstat(fd, &st) != 0) file_failed("Cannot obtain status of file %s, error is %d/%s\n", path);
  std::string data;
  try {
    data.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Malloc error\n");
    std::exit(2);
  }
  errno = 0;
  ssize_t n = ::read(fd, data.data(), data.size());
  if (n < 0 || static_cast<std::size_t>(n) != data.size())
    file_failed("Cannot read from file %s, error is %d/%s\n", path);
  ::close(fd);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Insufficient command arguments\n");
    return 2;
  }
  std::string list_path = std::string(argv[1]) + "/" + argv[2];
  std::string tree_path = std::string(argv[1]) + "/local_tree";
  if (list_path.size() >= kPathMax || tree_path.size() >= kPathMax) {
    std::fprintf(stderr, "Path name too long: %s\n", list_path.size() >= kPathMax ? list_path.c_str() : tree_path.c_str());
    return 2;
  }
  std::string data = read_list(list_path);
  std::vector<kz::srtools::VersionEntry> entries;
  std::string why;
  // The entry count and name offsets come from the file: one that points
  // outside it would have the names read past the buffer, so such a list is
  // refused, with what is wrong in it.
  if (!kz::srtools::read_version_list(data, &entries, &why)) {
    std::fprintf(stderr, "The list file %s is not valid: %s\n", list_path.c_str(), why.c_str());
    return 2;
  }

  sr_opaque_handle_t tree = 0;
  int rc = sr_open_tree_1(&tree, 0, 0, 0);
  if (rc) sr_failed("sr_open_tree", rc);
  rc = sr_mount_local_tree_1(tree, "/Server", tree_path.c_str(), 1);
  if (rc) sr_failed("sr_mount_local_tree", rc);
  bool stale = false;
  for (const auto& e : entries) {
    if (e.kind != kz::srtools::kVersionEntryTable) continue;
    sr_opaque_handle_t table = 0;
    rc = sr_open_table_1(tree, e.name.c_str(), SR_MODE_READ, &table);
    if (rc) sr_failed("sr_open_table", rc);
    sr_table_metadata_t* md = nullptr;
    rc = sr_get_table_metadata_1(table, 0, &md);
    if (rc) sr_failed("sr_get_table_metadata", rc);
    std::printf("TCC for %s is 0x%016llx, version is 0x%016llx\n", e.name.c_str(),
                static_cast<unsigned long long>(md->table_change_counter), static_cast<unsigned long long>(e.version));
    stale = stale || kz::srtools::out_of_date(e.version, md->table_change_counter);
    sr_free_table_metadata_1(md);
    rc = sr_close_table_1(table);
    if (rc) sr_failed("sr_close_table", rc);
  }
  if (!stale) return 0;
  for (const auto& e : entries) {
    if (e.kind != kz::srtools::kVersionEntryTable) continue;
    std::string file = e.name.size() > 8 ? e.name.substr(8) : std::string();
    for (char& c : file)
      if (c == '/') c = ',';
    std::printf("%s\n", file.c_str());
  }
  return 1;
}
