// regupgrade: converts a registry directory kept in one of the two older layouts
// (every table a set of files, "srtools/format/old_layout.h") into table files of the
// current layout, or with a third argument only says whether it needs converting.
//
//   regupgrade old-directory new-directory [check]
//
// Exit codes: 1 fewer than two arguments; 2 check asked and the directory is already
// current; 0 check asked and it is older, or nothing to convert, or converted; 6 a file
// operation ran out of space; 255 any other failure, after "regupgrade: unexpected
// error at line(N), errno(E)" on standard output (N names the failing step; a
// malformed older file gives errno EBADMSG and says on standard error what is wrong).
//
// Each table file is written under a temporary name in the new directory, flushed and
// renamed over the table's file, so a table is either converted whole or not at all,
// and an older, longer file of the same name never keeps bytes past the new end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "srtools/format/old_layout.h"
#include "srtools/format/old_table.h"
#include "srtools/format/table_names.h"
#include "srtools/format/upgrade_writer.h"

namespace {

using kz::srtools::OldTable;

std::string g_temp;  // the file in progress, removed on failure

[[noreturn]] void fail_at(int line, int err) {
  if (!g_temp.empty()) ::unlink(g_temp.c_str());
  if (err == ENOSPC) std::exit(6);
  std::printf("regupgrade: unexpected error at line(%d), errno(%d)\n", line, err);
  std::fflush(stdout);
  std::exit(255);
}
#define FAIL(err) fail_at(__LINE__, (err))

[[noreturn]] void malformed_at(int line, const std::string& what, const std::string& why) {
  std::fprintf(stderr, "regupgrade: %s: %s\n", what.c_str(), why.c_str());
  fail_at(line, EBADMSG);
}
#define MALFORMED(what, why) malformed_at(__LINE__, (what), (why))

// A whole older file, bounded before anything is allocated for it.
std::string read_file(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) FAIL(errno);
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) FAIL(errno);
  if (static_cast<std::uint64_t>(size) > kz::srtools::kMaxOldFileBytes) MALFORMED(path, "the file is too large");
  if (::lseek(fd, 0, SEEK_SET) != 0) FAIL(errno);
  std::string data;
  try {
    data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    FAIL(ENOMEM);
  }
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FAIL(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != data.size()) MALFORMED(path, "the file became shorter while it was read");
  ::close(fd);
  return data;
}

// 0 current, 1 or 2 older.
int determine_registry_format(const std::string& old_dir) {
  DIR* d = ::opendir(old_dir.c_str());
  if (!d) FAIL(errno);
  bool other = false;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "Data" && n != "Metadata") other = true;
  }
  if (errno) FAIL(errno);
  ::closedir(d);
  if (other) return 0;
  std::string state = old_dir + "/Metadata/TopologyTable.state";
  for (int layout : {1, 2}) {
    std::string path = layout == 1 ? state : state + ".0";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return layout;
    }
    if (errno != ENOENT) FAIL(errno);
  }
  return 0;
}

OldTable open_old_table(const std::string& base, int layout) {
  std::string suffix;
  if (layout == 2) {
    std::string key = read_file(base + ".key");
    if (key.empty()) MALFORMED(base + ".key", "the key file is empty");
    suffix = key[0] ? ".1" : ".0";
  }
  std::string state = read_file(base + ".state" + suffix);
  std::string columns = read_file(base + ".columns" + suffix);
  std::string rows = read_file(base + ".rows" + suffix);
  std::string variable = read_file(base + ".variable" + suffix);
  OldTable table;
  std::string why;
  if (!kz::srtools::read_old_table({state, columns, rows, variable}, layout == 1, &table, &why)) MALFORMED(base, why);
  return table;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FAIL(errno);
    if (n == 0) FAIL(EIO);
    done += static_cast<std::size_t>(n);
  }
}

void create_new_table(const std::string& new_dir, const std::string& file, const OldTable& table) {
  kz::srtools::NewTableFile f;
  std::string why;
  if (!kz::srtools::build_new_table(table, &f, &why)) MALFORMED(file, why);
  std::string target = new_dir + "/" + file;
  g_temp = new_dir + "/." + file + "." + std::to_string(::getpid()) + ".upgrade";
  ::unlink(g_temp.c_str());
  int fd;
  do fd = ::open(g_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    g_temp.clear();
    FAIL(e);
  }
  write_all(fd, f.metadata);
  for (const std::string& row : f.rows) write_all(fd, row);
  write_all(fd, f.commit);
  if (::lseek(fd, 0, SEEK_SET) != 0) FAIL(errno);
  write_all(fd, std::string(reinterpret_cast<const char*>(&f.metadata_length), 4));
  if (::fdatasync(fd) != 0) FAIL(errno);
  if (::close(fd) != 0) FAIL(errno);
  if (::rename(g_temp.c_str(), target.c_str()) != 0) FAIL(errno);
  g_temp.clear();
  int dfd = ::open(new_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) FAIL(errno);
  if (::fsync(dfd) != 0) FAIL(errno);
  ::close(dfd);
}

std::int32_t slot_int(const std::string& slot) {
  std::int32_t v = 0;
  if (slot.size() >= 4) std::memcpy(&v, slot.data(), 4);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  const std::string old_dir = argv[1], new_dir = argv[2];
  int layout = determine_registry_format(old_dir);
  if (argc > 3) return layout == 0 ? 2 : 0;
  if (layout == 0) return 0;

  OldTable topology = open_old_table(old_dir + "/Metadata/TopologyTable", layout);
  const auto& cols = topology.columns;
  using kz::srtools::old_is_variable;
  if (cols.size() <= kz::srtools::kTopologyDirColumn || !old_is_variable(cols[kz::srtools::kTopologyPathColumn].type) ||
      old_is_variable(cols[kz::srtools::kTopologyKindColumn].type) ||
      !old_is_variable(cols[kz::srtools::kTopologyDirColumn].type))
    MALFORMED(old_dir + "/Metadata/TopologyTable", "the topology table does not have its columns");
  for (const auto& row : topology.rows) {
    if (slot_int(row[kz::srtools::kTopologyKindColumn]) != kz::srtools::kTopologyKindTable) continue;
    std::string path = kz::srtools::item_text(row[kz::srtools::kTopologyPathColumn]);
    std::string dir = kz::srtools::item_text(row[kz::srtools::kTopologyDirColumn]);
    std::string file = kz::srtools::table_file_name(path);
    if (file.empty()) MALFORMED(path, "the topology table names a table path that is not valid");
    if (!kz::srtools::stays_inside(dir)) MALFORMED(dir, "the topology table names a directory outside Data");
    OldTable table = open_old_table(old_dir + "/Data/" + dir, layout);
    create_new_table(new_dir, file, table);
  }
  return 0;
}
