// The groups of a local user, from the user and group databases.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

// sysconf gives -1 when the system names no limit; 16384 is then the starting size.
std::size_t buffer_size(int which) {
  long n = sysconf(which);
  return n > 0 ? static_cast<std::size_t>(n) : 16384;
}

// A look-up whose buffer grows while the system says it is too small.
template <typename Call>
int lookup(int which, Call call) {
  // The buffer lives only as long as this function, so the call must copy out whatever it needs
  // from the entry before it returns.
  std::vector<char> buf(buffer_size(which));
  for (;;) {
    int e = call(buf.data(), buf.size());
    // Doubling stops at 16 MiB: from 16384 bytes that is ten doublings, after which ERANGE goes
    // back to the caller as an error.
    if (e != ERANGE || buf.size() >= (1u << 24)) return e;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// Lists the primary group first and then the groups that name the user as a member. On success the
// caller owns the array and the string in each entry.
static int idm__native_get_groups_body(const sec_buffer_s* user, int* count, sec_buffer_s** groups) {
  // Cleared before any check, so a failing call leaves a count of 0 and a null array.
  if (count) *count = 0;
  if (groups) *groups = nullptr;
  if (!user || !user->value || user->length <= 0 || !count || !groups)
    return idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_get_groups", !user ? 1 : !count ? 2 : 3, "0");
  // The value need not end in a null byte: the name stops at the first one or at length, whichever
  // comes first.
  std::string name(static_cast<const char*>(user->value),
                   strnlen(static_cast<const char*>(user->value), static_cast<std::size_t>(user->length)));
  std::vector<std::string> found;
  bool have_pw = false;
  gid_t primary = static_cast<gid_t>(-1);
  int e = lookup(_SC_GETPW_R_SIZE_MAX, [&](char* b, std::size_t n) {
    struct passwd pw, *res = nullptr;
    int r = getpwnam_r(name.c_str(), &pw, b, n, &res);
    // Success with no result means the user has no entry. That is not an error here: have_pw stays
    // false and only the group scan supplies names.
    if (r == 0 && res) {
      have_pw = true;
      primary = pw.pw_gid;
    }
    return r;
  });
  if (e) return idm::fail(idm::kLookup, idm::kMsgNoUser, name.c_str(), e);
  std::string primary_name;
  if (have_pw && primary != static_cast<gid_t>(-1)) {
    bool have_gr = false;
    e = lookup(_SC_GETGR_R_SIZE_MAX, [&](char* b, std::size_t n) {
      struct group gr, *res = nullptr;
      int r = getgrgid_r(primary, &gr, b, n, &res);
      if (r == 0 && res) {
        have_gr = true;
        primary_name = gr.gr_name;
      }
      return r;
    });
    // A primary group without an entry fails the whole call and does not shorten the list.
    if (e || !have_gr) return idm::fail(idm::kLookup, idm::kMsgNoGroup, static_cast<int>(primary));
    found.push_back(primary_name);
  }
  // Rewinds the group database so that the scan begins at its first entry; every way out of the
  // loop passes endgrent.
  setgrent();
  std::vector<char> buf(buffer_size(_SC_GETGR_R_SIZE_MAX));
  int rc = 0;
  // Bounds the scan at 4194304 rounds, with interrupted and repeated reads counted too.
  for (int steps = 0; rc == 0 && steps < (1 << 22); ++steps) {
    struct group gr, *res = nullptr;
    int r = getgrent_r(&gr, buf.data(), buf.size(), &res);
    if (r == EINTR) continue;
    // Grows the buffer and reads again; once it has reached 16 MiB, ERANGE is reported as a scan
    // failure below.
    if (r == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (r == ENOENT || (r == 0 && !res)) break;
    if (r) {
      rc = idm::fail(idm::kLookup, idm::kMsgGroupScan, r);
      break;
    }
    // Already at the front of the list, so it is not added again when it also names the user.
    if (!primary_name.empty() && primary_name == gr.gr_name) continue;
    for (char** m = gr.gr_mem; m && *m; ++m)
      if (name == *m) found.push_back(gr.gr_name);
  }
  endgrent();
  if (rc) return rc;
  // Asks for at least one entry, because calloc of zero may return null and would look like lack
  // of memory.
  auto* out = static_cast<sec_buffer_s*>(std::calloc(found.empty() ? 1 : found.size(), sizeof(sec_buffer_s)));
  if (!out) return idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_get_groups",
                             static_cast<int>(found.size() * sizeof(sec_buffer_s)));
  for (std::size_t i = 0; i < found.size(); ++i) {
    out[i].value = strdup(found[i].c_str());
    if (!out[i].value) {
      // Releases the strings copied so far; entry i itself holds none.
      for (std::size_t j = 0; j < i; ++j) idm__release_buffer(&out[j]);
      std::free(out);
      return idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_get_groups",
                       static_cast<int>(found[i].size() + 1));
    }
    out[i].length = static_cast<std::int32_t>(found[i].size());
  }
  *count = static_cast<int>(found.size());
  *groups = out;
  return 0;
}

int idm__native_get_groups(const sec_buffer_s* user, int* count, sec_buffer_s** groups) {
  IdmRoutineTrace trace("idm__native_get_groups", "user=%p count=%p groups=%p", static_cast<const void*>(user), static_cast<void*>(count), static_cast<void*>(groups));
  // The work sits in a separate body so that each of its returns passes through this one trace
  // call.
  return trace.end(idm__native_get_groups_body(user, count, groups));
}
