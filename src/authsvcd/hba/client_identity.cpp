#include "authsvcd/hba/client_identity.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "authsvcd/hba/local_addresses.h"
#include "authsvcd/log/trace.h"
#include "hostauth/common/ascii.h"
#include "hostauth/locid/local_ids.h"
#include "platform/kz_cas/cas_config.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_format.h"

using namespace cas;

namespace {

int param(const char *func, int pos, unsigned value = 0) { return fail(23, kMsgDaemonParam, func, pos, value); }

int traced(const char *func, int rc) {
  if (rc != 0) trace_error(func, rc);
  return rc;
}

bool list_consistent(const hba_hostidlist *l) { return (l->hil_count == 0) == (l->hil_entries == nullptr); }

int check_list_args(const char *func, const char *name, std::uint32_t type, const hba_hostidlist *list) {
  if (name == nullptr) return param(func, 1);
  if (type < 1 || type > kHostTypeMax) return param(func, 2, type);
  if (list == nullptr || !list_consistent(list)) return param(func, 3);
  return 0;
}

// A new empty list for an identity's host.
int new_list(const char *func, hba_hostidlist **out) {
  *out = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
  return *out != nullptr ? 0 : fail(6, kMsgLibMemory, func, 8);
}

void set_list_host(hba_user *user, hba_hostidlist *l) {
  user->hu_host.value = l;
  user->hu_host.length = static_cast<kz_int32_t>(l->hil_count * 12);
}

}  // namespace

namespace {

// Names of users, kept for a few seconds unless the password file changes.
struct NameEntry {
  std::string name;
  std::int64_t expires = 0;
};
std::mutex g_names_mu;
std::unordered_map<uid_t, NameEntry> g_names;
struct stat g_passwd_seen {};
std::int64_t g_passwd_looked = 0;  // monotonic ms
constexpr int kNameSeconds = 5;
constexpr int kPasswdCheckMs = 1000;
constexpr std::size_t kNameEntries = 1024;

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The password database's answer, without the cache.
int look_up_name(uid_t uid, std::string *out) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  char *buf = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
  if (buf == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  passwd pw{}, *found = nullptr;
  int rc = getpwuid_r(uid, &pw, buf, static_cast<std::size_t>(size), &found);
  int result = 0;
  if (rc != 0 || found == nullptr || pw.pw_name == nullptr)
    result = fail(15, kMsgClientIdentity);
  else
    *out = pw.pw_name;
  std::free(buf);
  return result;
}

}  // namespace

namespace {
int get_username(uid_t uid, char **name);
}  // namespace

int kz__get_username(uid_t uid, char **name) { return traced("kz__get_username", get_username(uid, name)); }

namespace {

int get_username(uid_t uid, char **name) {
  // A user's name is kept for kNameSeconds, and not at all once the password
  // file changed (looked at once a second): a renamed or removed local user
  // counts within a second, one of another name service at most that late.
  // Kept because every request of a local client asks for its name: without
  // it a user other than root flooding requests makes the daemon ask the
  // name service (a network round trip with a directory service) once per
  // request, every worker then waiting on it, and even with the local file
  // each look-up reads and parses it (about a twentieth of a credential's
  // cost, measured with authsvc_bench).
  const std::int64_t now = now_ms();
  std::string found;
  bool cached = false;
  struct stat st {};
  {
    std::lock_guard<std::mutex> lock(g_names_mu);
    if (now - g_passwd_looked >= kPasswdCheckMs) {
      if (stat("/etc/passwd", &st) != 0) st = {};
      g_passwd_looked = now;
      if (!same_file(st, g_passwd_seen)) {
        g_names.clear();
        g_passwd_seen = st;
      }
    }
    st = g_passwd_seen;
    auto it = g_names.find(uid);
    if (it != g_names.end() && it->second.expires > now) {
      found = it->second.name;
      cached = true;
    }
  }
  if (!cached) {
    int rc = look_up_name(uid, &found);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> lock(g_names_mu);
    if (same_file(st, g_passwd_seen)) {
      if (g_names.size() >= kNameEntries) g_names.clear();
      g_names[uid] = NameEntry{found, now + kNameSeconds * 1000};
    }
  }
  if ((*name = strdup(found.c_str())) == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  return 0;
}

}  // namespace

int hba__get_authsvcd_client_user(int socket, hba_user *user) {
  static const char *kFunc = "hba__get_authsvcd_client_user";
  if (user == nullptr) return traced(kFunc, param(kFunc, 1));
  // The kernel says who connected; nothing the client sends or owns counts.
  // The owner of the file the client's socket is bound to is no identity: a
  // client may bind in a directory of its own and put another user's file
  // at that path before the daemon looks. So a client need not be bound to a
  // named socket either.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return traced(kFunc, fail(10, kMsgSocket, kFunc, errno));
  return hba__get_client_user_of(cred.uid, user);
}

int hba__get_client_user_of(uid_t uid, hba_user *user) {
  static const char *kFunc = "hba__get_authsvcd_client_user";
  if (user == nullptr) return traced(kFunc, param(kFunc, 1));
  char *name = nullptr;
  int rc = kz__get_username(uid, &name);
  if (rc != 0) return traced(kFunc, rc);
  user->hu_uid = uid;
  user->hu_name.value = name;
  user->hu_name.length = static_cast<kz_int32_t>(std::strlen(name) + 1);
  return 0;
}

int hba__get_authsvcd_client_hostname_v1(hba_user *user, const char *host) {
  static const char *kFunc = "hba__get_authsvcd_client_hostname_v1";
  if (user == nullptr) return traced(kFunc, param(kFunc, 1));
  char name[256] = {};
  if (host != nullptr && host[0] != '\0') {
    // No host name is longer than 255 characters; a longer text is refused,
    // never cut into another name.
    std::snprintf(name, sizeof name, "%s", host);
    if (std::strlen(host) >= sizeof name) return traced(kFunc, param(kFunc, 2));
  } else {
    std::int32_t n = sizeof name - 1;
    int rc = casd__get_clienthost(name, &n);
    if (rc != 0) return traced(kFunc, rc);
    if (name[0] == '\0') return traced(kFunc, fail(32, kMsgNoHostName));
  }
  char *copy = strdup(name);
  if (copy == nullptr) return traced(kFunc, fail(6, kMsgNoMemory, __FILE__, __LINE__));
  user->hu_host.value = copy;
  user->hu_host.length = static_cast<kz_int32_t>(std::strlen(copy) + 1);
  return 0;
}

int hba__get_authsvcd_client_hostname_v2(hba_user *user, const char *host, std::uint32_t flags) {
  static const char *kFunc = "hba__get_authsvcd_client_hostname_v2";
  if (user == nullptr) return traced(kFunc, param(kFunc, 1));
  hba_hostidlist *l = nullptr;
  int rc = new_list(kFunc, &l);
  if (rc != 0) return traced(kFunc, rc);
  if (flags & SEC_F_NO_RESOLVE) {
    char name[256] = {};
    if (host != nullptr && host[0] != '\0') {
      // A name that does not fit is refused, never cut into another one.
      if (std::strlen(host) >= sizeof name) rc = param(kFunc, 2);
      std::snprintf(name, sizeof name, "%s", host);
    } else if (gethostname(name, sizeof name - 1) != 0) {
      rc = fail(10, kMsgSocket, kFunc, errno);
    }
    if (rc == 0) rc = hba__add_host_to_list(name, HBA_C_IDV_TYPE_HOSTNAME, l);
  } else {
    rc = hba__get_localhost_idlist(kLocalNames, l);
  }
  if (rc != 0) {
    cas__release_hostidlist(l, 1);
    return traced(kFunc, rc);
  }
  set_list_host(user, l);
  return 0;
}

int hba__get_authsvcd_client_ipaddr_v2(hba_user *user, const char *address) {
  static const char *kFunc = "hba__get_authsvcd_client_ipaddr_v2";
  if (user == nullptr) return traced(kFunc, param(kFunc, 1));
  hba_hostidlist *l = nullptr;
  int rc = new_list(kFunc, &l);
  if (rc != 0) return traced(kFunc, rc);
  if (address != nullptr && address[0] != '\0')
    rc = hba__add_host_to_list(address, HBA_C_IDV_TYPE_IPADDR, l);
  else
    rc = hba__get_localhost_idlist(kLocalAddresses, l);
  if (rc != 0) {
    cas__release_hostidlist(l, 1);
    return traced(kFunc, rc);
  }
  set_list_host(user, l);
  return 0;
}

int hba__get_localhost_idlist(int selection, hba_hostidlist *list) {
  static const char *kFunc = "hba__get_localhost_idlist";
  if (list == nullptr) return traced(kFunc, param(kFunc, 2));
  std::vector<std::pair<std::uint32_t, std::string>> ids;
  int rc = 0;
  if (selection & kLocalNames) {
    // Names need look-ups of the addresses: read afresh.
    sec_locid_s *locids = nullptr;
    rc = sec_get_locid_list(&locids, 0);
    if (rc != 0) return traced(kFunc, fail(rc, kMsgDaemonInternal, "sec_get_locid_list", rc, kFunc));
    for (sec_locid_s *e = locids; e != nullptr; e = e->sls_next)
      if (e->sls_name != nullptr) ids.emplace_back(e->sls_type, e->sls_name);
    sec_release_locid_list(locids);
  } else if ((rc = hba__local_addresses(&ids)) != 0) {
    return traced(kFunc, fail(rc, kMsgDaemonInternal, "sec_get_locid_list", rc, kFunc));
  }
  // Each identity once, and no more than a peer accepts (the first ones:
  // other interfaces before loopback ones).
  for (std::size_t i = 0; i < ids.size() && rc == 0 && list->hil_count < kMaxClientHostIds; i++) {
    const char *name = ids[i].second.c_str();
    if (name[0] == '\0') continue;
    std::uint32_t type = 0;
    if (ids[i].first == static_cast<std::uint32_t>(hostauth::kLocidName) && (selection & kLocalNames))
      type = HBA_C_IDV_TYPE_HOSTNAME;
    else if (ids[i].first == static_cast<std::uint32_t>(hostauth::kLocidAddress) && (selection & kLocalAddresses))
      type = HBA_C_IDV_TYPE_IPADDR;
    if (type != 0 && hba__find_host_in_list(name, type, list) == 16) rc = hba__add_host_to_list(name, type, list);
  }
  if (rc != 0) cas__release_hostidlist(list, 0);
  return traced(kFunc, rc);
}

void hba__user_delete(hba_user *user) {
  if (user == nullptr) return;
  if (user->hu_name.value != nullptr) cas__safe_free(user->hu_name.value, static_cast<std::size_t>(user->hu_name.length));
  if (user->hu_version == 2)
    cas__release_hostidlist(static_cast<hba_hostidlist *>(user->hu_host.value), 1);
  else if (user->hu_host.value != nullptr)
    cas__safe_free(user->hu_host.value, static_cast<std::size_t>(user->hu_host.length));
  *user = hba_user{};
}

int hba__find_host_in_list(const char *name, std::uint32_t type, const hba_hostidlist *list) {
  int rc = check_list_args("hba__find_host_in_list", name, type, list);
  if (rc != 0) return traced("hba__find_host_in_list", rc);
  const std::size_t n = std::strlen(name);
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    const hba_hostid &e = list->hil_entries[i];
    if (e.hid_name != nullptr && e.hid_type == type &&
        hostauth::ascii_iequal(e.hid_name, std::strlen(e.hid_name), name, n))
      return 0;
  }
  // Not listed is an answer, not a failure: lists are built and checked by
  // asking this, so it is not traced.
  return 16;
}

int hba__add_host_to_list(const char *name, std::uint32_t type, hba_hostidlist *list) {
  static const char *kFunc = "hba__add_host_to_list";
  int rc = check_list_args(kFunc, name, type, list);
  if (rc != 0) return traced(kFunc, rc);
  // Peers decode at most kMaxHostIds entries of a list: one longer would make
  // credentials that every peer refuses, so it is refused here as a list the
  // daemon has no room for.
  if (list->hil_count >= kMaxHostIds) return traced(kFunc, fail(6, kMsgLibMemory, kFunc, 0));
  char *copy = strdup(name);
  if (copy == nullptr) return traced(kFunc, fail(6, kMsgLibMemory, kFunc, static_cast<int>(std::strlen(name) + 1)));
  auto *grown = static_cast<hba_hostid *>(std::calloc(list->hil_count + 1, sizeof(hba_hostid)));
  if (grown == nullptr) {
    std::free(copy);
    return traced(kFunc,
                  fail(6, kMsgLibMemory, kFunc, static_cast<int>((list->hil_count + 1) * sizeof(hba_hostid))));
  }
  if (list->hil_count > 0) std::memcpy(grown, list->hil_entries, list->hil_count * sizeof(hba_hostid));
  grown[list->hil_count] = {type, static_cast<std::int32_t>(std::strlen(copy) + 1), copy};
  std::free(list->hil_entries);
  list->hil_entries = grown;
  list->hil_count++;
  return 0;
}

int hba__del_host_from_list(const char *name, std::uint32_t type, hba_hostidlist *list) {
  int rc = check_list_args("hba__del_host_from_list", name, type, list);
  if (rc != 0) return traced("hba__del_host_from_list", rc);
  const std::size_t n = std::strlen(name);
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    hba_hostid &e = list->hil_entries[i];
    if (e.hid_name == nullptr || e.hid_type != type ||
        !hostauth::ascii_iequal(e.hid_name, std::strlen(e.hid_name), name, n))
      continue;
    cas__safe_free(e.hid_name, std::strlen(e.hid_name));
    for (std::uint32_t j = i + 1; j < list->hil_count; j++) list->hil_entries[j - 1] = list->hil_entries[j];
    list->hil_count--;
    if (list->hil_count == 0) {
      std::free(list->hil_entries);
      list->hil_entries = nullptr;
    }
    return 0;
  }
  return traced("hba__del_host_from_list", 16);
}
