#include "platform/kz_cas/host_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kz_cu/cu_host.h"

namespace {

struct Entry {
  bool known = false;
  std::string name;
  int family = 0;
  int length = 0;
  std::vector<std::string> addresses;  // raw, length bytes each
  std::vector<std::string> aliases;
  std::int64_t expires = 0;            // monotonic ms
};

struct FileState {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileState &o) const {
    return exists == o.exists && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::mutex g_mu;
std::unordered_map<std::string, Entry> g_entries;
FileState g_hosts;
std::int64_t g_hosts_seen = 0;  // when the hosts file was last looked at (monotonic ms)

std::int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

FileState hosts_file() {
  FileState s;
  struct stat st {};
  if (stat("/etc/hosts", &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

Entry copy_of(const hostent *h) {
  Entry e;
  if (h == nullptr) return e;
  e.known = true;
  e.name = h->h_name != nullptr ? h->h_name : "";
  e.family = h->h_addrtype;
  e.length = h->h_length;
  for (int i = 0; h->h_addr_list != nullptr && h->h_addr_list[i] != nullptr; i++)
    e.addresses.emplace_back(h->h_addr_list[i], static_cast<std::size_t>(h->h_length));
  for (int i = 0; h->h_aliases != nullptr && h->h_aliases[i] != nullptr; i++) e.aliases.emplace_back(h->h_aliases[i]);
  return e;
}

// This thread's hostent over its copy of an entry.
struct ThreadHost {
  Entry entry;
  std::vector<char *> addresses, aliases;
  hostent h{};
  hostent *set(const Entry &e) {
    entry = e;
    if (!entry.known) return nullptr;
    addresses.clear();
    aliases.clear();
    for (std::string &a : entry.addresses) addresses.push_back(a.data());
    addresses.push_back(nullptr);
    for (std::string &a : entry.aliases) aliases.push_back(a.data());
    aliases.push_back(nullptr);
    h.h_name = entry.name.data();
    h.h_aliases = aliases.data();
    h.h_addrtype = entry.family;
    h.h_length = entry.length;
    h.h_addr_list = addresses.data();
    return &h;
  }
};

thread_local ThreadHost t_host;

}  // namespace

int cas__gethostbyname(const char *name, struct hostent **entry) {
  if (name == nullptr || entry == nullptr) return cu_gethostbyname_1(name, entry);
  const std::int64_t now = now_ms();
  FileState hosts;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (now - g_hosts_seen >= cas::kHostFileCheckMs) {
      hosts = hosts_file();
      g_hosts_seen = now;
      if (!(hosts == g_hosts)) {
        g_entries.clear();
        g_hosts = hosts;
      }
    }
    hosts = g_hosts;
    auto it = g_entries.find(name);
    if (it != g_entries.end() && it->second.expires > now) {
      *entry = t_host.set(it->second);
      return 0;
    }
  }
  hostent *h = nullptr;
  int rc = cu_gethostbyname_1(name, &h);
  if (rc != 0) return rc;
  Entry e = copy_of(h);
  e.expires = now + cas::kHostCacheSeconds * 1000;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Kept only when the hosts file is still the one the entry came from.
    if (hosts == g_hosts) {
      if (g_entries.size() >= cas::kHostCacheEntries) g_entries.clear();
      g_entries[name] = e;
    }
  }
  *entry = t_host.set(e);
  return 0;
}
