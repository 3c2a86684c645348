#include "peergrpd/client/user_auth_cache.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "peergrpd/runtime/trace_stream.h"

namespace user_auth {
namespace {

struct Freshness {
  bool tested = false;
  time_t lastTest = 0;
  timespec mtime{};
  timespec ctime{};
};

std::string passwdPath = "/etc/passwd";
std::string groupPath = "/etc/group";
time_t freshnessInterval = 600;
std::vector<UserRecord> users;
std::vector<GroupRecord> groups;
Freshness userFresh, groupFresh;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Empties the cache when its file changed since the last test.
template <typename Records>
void checkFresh(Freshness& f, const std::string& path, Records& records) {
  time_t now = ::time(nullptr);
  if (f.tested && now - f.lastTest <= freshnessInterval && now >= f.lastTest) return;
  struct stat st {};
  bool ok = ::stat(path.c_str(), &st) == 0;
  if (!f.tested || !ok || !sameTime(st.st_mtim, f.mtime) || !sameTime(st.st_ctim, f.ctime)) records.clear();
  if (ok) {
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
  }
  f.tested = true;
  f.lastTest = now;
}

std::size_t lookupBufferSize(int which) {
  long n = ::sysconf(which);
  return n > 0 ? static_cast<std::size_t>(n) : 300;
}

}  // namespace

const UserRecord* get_etc_passwd(uid_t uid) {
  checkFresh(userFresh, passwdPath, users);
  for (std::size_t i = 0; i < users.size(); ++i)
    if (users[i].uid == uid) {
      GS_TRACE(TRACE_DEBUG) << "UserAuth: User (EUID=" << static_cast<unsigned>(uid) << ") is found at slot " << i
                            << endl;
      return &users[i];
    }
  std::size_t size = lookupBufferSize(_SC_GETPW_R_SIZE_MAX);
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    passwd pw {};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(uid, &pw, buf.get(), size, &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || !found) return nullptr;
    users.push_back(UserRecord{pw.pw_uid, pw.pw_gid, pw.pw_name ? pw.pw_name : ""});
    GS_TRACE(TRACE_DEBUG) << "UserAuth: An user (UID=" << static_cast<unsigned>(uid) << ") is loaded to slot "
                          << (users.size() - 1) << endl;
    return &users.back();
  }
  return nullptr;
}

const GroupRecord* get_etc_group(gid_t gid) {
  checkFresh(groupFresh, groupPath, groups);
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (groups[i].gid == gid) {
      GS_TRACE(TRACE_DEBUG) << "UserAuth: group (EGID=" << static_cast<unsigned>(gid) << ") is found at slot " << i
                            << endl;
      return &groups[i];
    }
  std::size_t size = lookupBufferSize(_SC_GETGR_R_SIZE_MAX);
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    group gr {};
    group* found = nullptr;
    int rc = ::getgrgid_r(gid, &gr, buf.get(), size, &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || !found) return nullptr;
    GroupRecord rec{gr.gr_gid, gr.gr_name ? gr.gr_name : "", {}, gr.gr_mem != nullptr};
    for (char** m = gr.gr_mem; m && *m; ++m) rec.members.emplace_back(*m);
    groups.push_back(std::move(rec));
    GS_TRACE(TRACE_DEBUG) << "UserAuth: A user group (GID=" << static_cast<unsigned>(gid) << ") is loaded to slot "
                          << (groups.size() - 1) << endl;
    return &groups.back();
  }
  return nullptr;
}

bool find_group_by_name(const char* name, gid_t* gid) {
  std::size_t size = lookupBufferSize(_SC_GETGR_R_SIZE_MAX);
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    group gr {};
    group* found = nullptr;
    int rc = ::getgrnam_r(name, &gr, buf.get(), size, &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || !found) {
      errno = rc;
      return false;
    }
    *gid = gr.gr_gid;
    return true;
  }
  return false;
}

void cleanup_user_authentication_cache() {
  GS_TRACE(TRACE_DEBUG) << "UserAuth: Cleanup user authentication cache area" << endl;
  users.clear();
  groups.clear();
}

void SetDatabaseFiles(const char* passwdFile, const char* groupFile) {
  passwdPath = passwdFile;
  groupPath = groupFile;
  userFresh = Freshness{};
  groupFresh = Freshness{};
}
void SetFreshnessInterval(time_t seconds) { freshnessInterval = seconds; }
int CachedUsers() { return static_cast<int>(users.size()); }
int CachedGroups() { return static_cast<int>(groups.size()); }

}  // namespace user_auth
