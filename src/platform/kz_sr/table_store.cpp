/*
 * Keeps each table of a directory in one file and replaces that file as a whole. file_name_for and
 * path_for_file undo each other and refuse a leading dot; the lock file and the temporary files
 * start with one, so neither can be taken for a table. A writer constructs a WriteLock, checks
 * rc(), then calls commit_table or remove_table, which do not take the lock themselves. load_table
 * takes no lock: commits work by rename, so a reader keeps the file it opened.
 */
#include "platform/kz_sr/table_store.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_sr/sr.h"
#include "platform/kz_sr/sr_messages.h"
#include "platform/kz_sr/table_file.h"
#include "platform/kz_sr/table_file_reader.h"
#include "platform/kz_sr/table_file_writer.h"

namespace kz::sr {
namespace {

constexpr const char* kLockName = ".sr_lock";
std::atomic<unsigned> g_temp_counter{0};

// A comma is refused because it joins the parts in a file name. Bytes from 0x80 up pass, so UTF-8
// names are accepted.
bool valid_part(const std::string& p) {
  if (p.empty() || p.size() > kMaxNameBytes || p[0] == '.') return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '/' || c == ',') return false;
  return true;
}

// A missing directory gives ENOENT too, so opening the lock file or listing in a directory that
// does not exist maps to SR_NO_SUCH_TABLE.
int errno_code(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return SR_OUT_OF_SPACE;
    case EACCES:
    case EPERM:
    case EROFS: return SR_PERMISSION_DENIED;
    case ENOENT: return SR_NO_SUCH_TABLE;
    default: return SR_IO_ERROR;
  }
}

int file_error(int e, const char* what, const std::string& path) {
  int code = errno_code(e);
  return cu_set_error_1(code, nullptr, SR_CATALOG, 1, 20, "Registry file operation %1$s failed for %2$s: %3$s.",
                        what, path.c_str(), std::strerror(e));
}

// Goes on after short writes and interrupted calls. On false errno holds the reason; a write that
// returned 0 sets none, so it is given EIO.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Removes new files a writer left behind when it died (the caller holds the lock, so
// no writer is busy with one).
void remove_stale_temps(const std::string& dir, const std::string& file) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::string prefix = "." + file + ".";
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // The length test keeps prefix and suffix from overlapping. For table A the prefix is ".A.",
    // which does not match ".A,B.17.0.new", a temporary file of table A,B.
    if (n.size() > prefix.size() + 4 && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - 4, 4, ".new") == 0)
      ::unlinkat(::dirfd(d), n.c_str(), 0);
  }
  ::closedir(d);
}

// Flushes the directory entry, so that a rename or unlink lasts through a crash. Failures are not
// reported to the caller.
void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

int sr_error(int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  cu_vset_error_1(code, nullptr, SR_CATALOG, 1, code, format, ap);
  va_end(ap);
  return code;
}

std::string file_name_for(const std::string& rel) {
  std::string out;
  std::size_t pos = 0;
  // With <= an empty path or a trailing slash still yields an empty last part, which is refused:
  // "A/" splits into "A" and "".
  while (pos <= rel.size()) {
    std::size_t slash = rel.find('/', pos);
    std::string part = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!valid_part(part)) return {};
    if (!out.empty()) out.push_back(',');
    out += part;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return out.size() > kMaxNameBytes ? std::string() : out;
}

std::string path_for_file(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > kMaxNameBytes) return {};
  std::string rel = name;
  for (char& c : rel)
    if (c == ',') c = '/';
  // The round trip refuses names that no path produces: "A,,B" becomes "A//B", whose empty part
  // fails, and a name with a slash comes back with a comma.
  return file_name_for(rel) == name ? rel : std::string();
}

bool table_exists(const std::string& dir, const std::string& file) {
  struct stat st;
  return ::lstat((dir + "/" + file).c_str(), &st) == 0;
}

int load_table(const std::string& dir, const std::string& file, const std::string& path, TableImage* out) {
  std::string full = dir + "/" + file;
  int fd;
  do fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT)
      return sr_error(SR_NO_SUCH_TABLE, "The table %1$s does not exist.", path.c_str());
    if (errno == ELOOP)
      return sr_error(SR_TABLE_UNREADABLE, "The table file %1$s is a symbolic link and is not read.", full.c_str());
    return file_error(errno, "open", full);
  }
  struct stat st;
  // Tests the open descriptor rather than the path, so the file checked is the file read even if a
  // commit renames a new one into place meanwhile.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return file_error(e, "fstat", full);
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return sr_error(SR_TABLE_UNREADABLE, "The table file %1$s is empty, too large or not a regular file.", full.c_str());
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return file_error(e, "read", full);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  std::string why;
  if (!read_table_file(data, out, &why))
    return sr_error(SR_TABLE_UNREADABLE, "The table file %1$s cannot be read: %2$s.", full.c_str(), why.c_str());
  return SR_SUCCESS;
}

// The lock belongs to this open of the file, so two WriteLocks on one directory exclude each other
// even within a process, and a second one taken on the same thread blocks for good. O_CLOEXEC
// keeps a program started meanwhile from inheriting the descriptor and with it the lock.
WriteLock::WriteLock(const std::string& dir) {
  std::string path = dir + "/" + kLockName;
  do fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    rc_ = file_error(errno, "open", path);
    return;
  }
  int r;
  do r = ::flock(fd_, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    rc_ = file_error(errno, "flock", path);
    ::close(fd_);
    fd_ = -1;
  }
}

WriteLock::~WriteLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

int commit_table(const std::string& dir, const std::string& file, const std::string& /*path*/,
                 const TableImage& image) {
  remove_stale_temps(dir, file);
  std::string data = write_table_file(image);
  std::string target = dir + "/" + file;
  char suffix[64];
  // In process 1234 the first commit, for table A,B, writes ".A,B.1234.0.new". It sits beside the
  // target because rename cannot cross file systems.
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.new", static_cast<long>(::getpid()), g_temp_counter.fetch_add(1));
  std::string temp = dir + "/." + file + suffix;
  mode_t mode = 0644;
  struct stat st;
  // A replacement asks for the permission bits of the old file; the umask still applies.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  int fd;
  do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return file_error(errno, "open", temp);
  // The data must reach the disk before the rename, or a crash could leave the table's name on a
  // file with missing content. errno is saved first because close and unlink may change it.
  if (!write_all(fd, data) || ::fdatasync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return file_error(e, "write", temp);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return file_error(e, "close", temp);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return file_error(e, "rename", target);
  }
  sync_dir(dir);
  return SR_SUCCESS;
}

int remove_table(const std::string& dir, const std::string& file, const std::string& path) {
  std::string target = dir + "/" + file;
  if (::unlink(target.c_str()) != 0) {
    if (errno == ENOENT) return sr_error(SR_NO_SUCH_TABLE, "The table %1$s does not exist.", path.c_str());
    return file_error(errno, "unlink", target);
  }
  remove_stale_temps(dir, file);
  sync_dir(dir);
  return SR_SUCCESS;
}

int list_table_files(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return file_error(errno, "opendir", dir);
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (path_for_file(n).empty()) continue;
    // Some file systems report no entry type, so DT_UNKNOWN is let through and load_table's test
    // for a regular file decides later.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    names->push_back(n);
  }
  ::closedir(d);
  return SR_SUCCESS;
}

}  // namespace kz::sr
