/*
 * Scans the ACL file for the required stanzas and returns if they are there; otherwise copies it
 * line by line into a temporary file, completing the two stanzas on the way, and renames that over
 * the original. Both passes split lines with read_line and track the current stanza, because an
 * entry counts only under its own header. One lock object spans scan, rewrite and refresh, so no
 * other holder of the lock can change the file between the check and the replacement. A failure
 * while the copy is written removes it and leaves the live file untouched.
 */
#include "domainmgrd/peerdomain/setup/acl_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

constexpr const char* kFn = "PeerDomainRccp::updateACLFile";
// The leading blanks matter: read_line takes a token in the first column for a stanza header, so
// entries are indented while DEFAULT and ZEQ.PeerDomain are not.
const char* const L1 = "    none:root            *       rw\n";
const char* const L2 = "    none:any_root        C       rw\n";
const char* const L3 = "    none:root        *         rw\n";
const char* const D1 = "DEFAULT\n";
const char* const D2 = "    root@LOCALHOST       *       rw\n";
const char* const D3 = "    LOCALHOST            *       r\n";
const char* const D4 = "    none:root            *       rw\n\n";
const char* const P1 = "\nZEQ.PeerDomain\n";
const char* const P3 = "    none:any_root        C       rw\n\n";

enum class Stanza { kNone, kPeerDomain, kDefault, kOther };

// A line's shape: its first three tokens and whether it starts a stanza.
struct Line {
  bool token = false, header = false;
  std::string first, type, perms;
};

Line read_line(const char* text) {
  Line l;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s", text);
  char* p = buf;
  int n = 0;
  if (!getToken(&p, &n)) return l;
  l.token = true;
  // A token at the very start of the buffer makes a header: "DEFAULT" leaves p at buf, "
  // none:root" leaves it at buf + 4 and is an entry.
  l.header = p == buf;
  l.first.assign(p, static_cast<std::size_t>(n));
  if (l.first.size() > 127) l.first.resize(127);
  p += n;
  if (getToken(&p, &n)) {
    l.type.assign(p, static_cast<std::size_t>(n > 3 ? 3 : n));
    p += n;
    if (getToken(&p, &n)) l.perms.assign(p, static_cast<std::size_t>(n > 15 ? 15 : n));
  }
  return l;
}

// The type must start with C or *, and the permissions must hold both r and w in any order: "C rw"
// passes, "* r" does not.
bool good_any_root(const Line& l) {
  return !l.type.empty() && (l.type[0] == 'C' || l.type[0] == '*') && l.perms.find('r') != std::string::npos &&
         l.perms.find('w') != std::string::npos;
}

class LockFile {
 public:
  LockFile() {
    std::string path = acl_lock_file();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, ("open(" + path + ")").c_str(), errno);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Attempts 0 to 15 sleep 200 ms between them, so a lock that stays taken fails after about 3
    // seconds.
    for (int attempt = 0;; ++attempt) {
      if (::fcntl(fd_, F_SETLK, &fl) == 0) return;
      if (attempt >= 15) {
        // errno is saved because close may change it, and the descriptor is closed here because a
        // constructor that throws never gets its destructor run.
        int e = errno;
        ::close(fd_);
        throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, ("lock(" + path + ")").c_str(), e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  ~LockFile() {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd_, F_SETLK, &fl);
    ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string acl_file() { return cfg_path("kztav.acls"); }
std::string acl_template() { return install_dir() + "/cfg/kztav.acls"; }
std::string acl_lock_file() { return lck_dir() + "/kztav.acls.lock"; }

void updateACLFile(const std::function<void()>& refresh) {
  LockFile lock;
  // The scan.
  bool pd = false, pd_any = false, pd_any_type = false, pd_any_perms = false, def = false, def_root = false;
  std::FILE* in = std::fopen(acl_file().c_str(), "r");
  // A missing file is no error here: every flag stays false and the rewrite below starts from the
  // template.
  if (!in && errno != ENOENT) throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "fopen", errno);
  if (in) {
    Stanza st = Stanza::kNone;
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) {
      Line l = read_line(buf);
      if (!l.token) continue;
      if (l.header) {
        st = l.first == "ZEQ.PeerDomain" ? Stanza::kPeerDomain : l.first == "DEFAULT" ? Stanza::kDefault : Stanza::kOther;
        if (st == Stanza::kPeerDomain) pd = true;
        if (st == Stanza::kDefault) def = true;
      } else if (st == Stanza::kPeerDomain && l.first == "none:any_root") {
        pd_any = true;
        if (!l.type.empty() && (l.type[0] == 'C' || l.type[0] == '*')) pd_any_type = true;
        if (l.perms.find('r') != std::string::npos && l.perms.find('w') != std::string::npos) pd_any_perms = true;
      } else if (st == Stanza::kDefault && l.first == "none:root") {
        def_root = true;
      }
    }
    std::fclose(in);
  }
  if (pd && pd_any && pd_any_type && pd_any_perms && def && def_root) return;

  // The rewrite.
  bool from_template = false;
  // The template stands in only for a file that does not exist: one that
  // cannot be opened now would lose its stanzas under the template's.
  std::FILE* src = std::fopen(acl_file().c_str(), "r");
  if (!src && errno == ENOENT) {
    src = std::fopen(acl_template().c_str(), "r");
    from_template = true;
  }
  if (!src) throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "fopen", errno);
  // The temporary file lies in the same directory as the target, as rename replaces a file in one
  // step only within a file system.
  std::string tmp = acl_file() + ".new";
  // The file grants the monitoring daemon's rights: the new one keeps the
  // mode of the one it replaces (the template's for a first one), not what
  // the process's file-creation mask leaves (world-writable under a mask of
  // 0), and a link put in its place is not followed.
  struct stat st{};
  mode_t mode = ::stat(from_template ? acl_template().c_str() : acl_file().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  // The mode given to open applies only to a newly created file and is cut by the umask; O_TRUNC
  // may reuse a leftover one, so fchmod sets the mode again below.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!out) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    std::fclose(src);
    ::unlink(tmp.c_str());
    throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "fopen", e);
  }
  ::fchmod(fd, mode);
  try {
    Stanza cur = Stanza::kNone;
    bool had_pd = false, had_def = false;
    bool root_written = false, any_seen = false, def_root_seen = false;
    // Adds what the stanza being left still lacks. A ZEQ.PeerDomain stanza holding only none:root
    // gets the none:any_root line and a blank line; one that has both gets nothing.
    auto close_stanza = [&] {
      if (cur == Stanza::kPeerDomain) {
        if (!root_written) DMGfputs(L1, out);
        if (!any_seen) DMGfputs(L2, out);
        if (!root_written || !any_seen) DMGfputs("\n", out);
      } else if (cur == Stanza::kDefault && !def_root_seen) {
        DMGfputs(L1, out);
      }
      // Leaving no stanza current makes a second call harmless, as when a blank line closes the
      // stanza and the next header calls this again.
      cur = Stanza::kNone;
    };
    char buf[256];
    // The loop makes one extra pass at end of file with an empty buffer, which has no token and so
    // closes the last stanza before the break.
    for (bool more = true; more;) {
      more = std::fgets(buf, sizeof buf, src) != nullptr;
      if (!more) buf[0] = '\0';
      Line l = read_line(buf);
      // This comes before the line is copied, so that the added entries land in the stanza that is
      // ending and not under the new header.
      if (!l.token || l.header) close_stanza();
      if (!more) break;
      if (!l.token) {
        DMGfputs(buf, out);
      } else if (l.header) {
        DMGfputs(buf, out);
        cur = l.first == "ZEQ.PeerDomain" ? Stanza::kPeerDomain : l.first == "DEFAULT" ? Stanza::kDefault : Stanza::kOther;
        if (cur == Stanza::kPeerDomain) {
          had_pd = true;
          // The flags start afresh for each stanza, so a repeated ZEQ.PeerDomain stanza is
          // completed on its own.
          root_written = any_seen = false;
        }
        if (cur == Stanza::kDefault) {
          had_def = true;
          def_root_seen = false;
        }
      } else if (cur == Stanza::kPeerDomain) {
        if (l.first == "none:root") {
          if (!root_written) DMGfputs(buf, out);
          root_written = true;
        } else if (l.first == "none:any_root") {
          // none:root has to stand ahead of none:any_root. If it has not been seen yet it is
          // written now, and one found later in the stanza is dropped as a duplicate.
          if (!root_written) {
            DMGfputs(L3, out);
            root_written = true;
          }
          // An entry with the wrong type or permissions is replaced in place: "none:any_root R r"
          // becomes the C, rw line.
          DMGfputs(good_any_root(l) ? buf : L2, out);
          any_seen = true;
        }
        // Every other entry of the domain managers' stanza is dropped.
      } else {
        if (cur == Stanza::kDefault && l.first == "none:root") def_root_seen = true;
        DMGfputs(buf, out);
      }
    }
    if (!had_def) {
      DMGfputs(D1, out);
      DMGfputs(D2, out);
      DMGfputs(D3, out);
      DMGfputs(D4, out);
    }
    if (!had_pd) {
      DMGfputs(P1, out);
      DMGfputs(L1, out);
      DMGfputs(P3, out);
    }
  } catch (...) {
    std::fclose(src);
    std::fclose(out);
    ::unlink(tmp.c_str());
    throw;
  }
  std::fclose(src);
  auto fail = [&](const char* what) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, what, e);
  };
  // The order counts: fflush hands the buffered text to the kernel, fsync puts it on disk, and
  // only then does the rename expose it under the real name.
  if (std::fflush(out) != 0) {
    std::fclose(out);
    fail("fflush");
  }
  if (::fsync(fd) != 0) {
    std::fclose(out);
    fail("fsync");
  }
  if (std::fclose(out) != 0) fail("fclose");
  if (::rename(tmp.c_str(), acl_file().c_str()) != 0) fail("rename");
  // Runs after the rename, so the daemon reads the new contents. An exception from it reaches the
  // caller with the new file already in place.
  if (refresh) refresh();
}

}  // namespace dmg
