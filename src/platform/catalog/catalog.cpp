#include "platform/catalog/catalog.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/catalog/catalog_file.h"

namespace kz::catalog {
namespace {

constexpr const char* kDefaultPath =
    "/usr/sbin/norq/msgmaps/%L/%N:/usr/sbin/norq/msgmaps/%l/%N:"
    "/usr/lib/nls/msg/%L/%N:/usr/lib/nls/msg/%l/%N";

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

struct CacheEntry {
  std::string path;
  Stamp stamp;
  std::shared_ptr<const CatalogFile> file;
};

std::mutex g_mu;
std::list<CacheEntry> g_cache;  // most recently used first
std::vector<std::shared_ptr<const CatalogFile>> g_open(KZ_CAT_MAX_OPEN + 1);

bool safe_name(const char* s, bool allow_empty) {
  if (!s) return false;
  std::size_t n = std::strlen(s);
  if (n == 0) return allow_empty;
  if (n > 255 || s[0] == '.') return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '@' || c == '+' || c == '-')) return false;
  }
  return std::strstr(s, "..") == nullptr;
}

Stamp stamp_of(const struct stat& st) {
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

// Reads the whole file; nullptr when it cannot be read or parsed.
std::shared_ptr<const CatalogFile> load(const std::string& path, Stamp* stamp) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return nullptr;
  }
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t r = ::read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  text.resize(got);
  auto parsed = parse_catalog(text, nullptr);
  if (!parsed) return nullptr;
  *stamp = stamp_of(st);
  return std::make_shared<const CatalogFile>(std::move(*parsed));
}

// The catalog at `path`, from the cache when its file is unchanged. Caller holds g_mu.
std::shared_ptr<const CatalogFile> cached(const std::string& path) {
  struct stat st;
  int rc;
  do rc = ::stat(path.c_str(), &st);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 || !S_ISREG(st.st_mode)) return nullptr;
  Stamp now = stamp_of(st);
  for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
    if (it->path != path) continue;
    if (it->stamp == now) {
      g_cache.splice(g_cache.begin(), g_cache, it);
      return g_cache.front().file;
    }
    g_cache.erase(it);
    break;
  }
  Stamp stamp;
  auto file = load(path, &stamp);
  if (!file) return nullptr;
  g_cache.push_front(CacheEntry{path, stamp, file});
  while (g_cache.size() > KZ_CAT_CACHE_MAX) g_cache.pop_back();
  return file;
}

std::string expand(std::string_view tmpl, const std::string& locale, const char* name) {
  std::string lang = locale, terr, codeset;
  std::size_t at = lang.find('@');
  if (at != std::string::npos) lang.resize(at);
  std::size_t dot = lang.find('.');
  if (dot != std::string::npos) {
    codeset = lang.substr(dot + 1);
    lang.resize(dot);
  }
  std::size_t us = lang.find('_');
  if (us != std::string::npos) {
    terr = lang.substr(us + 1);
    lang.resize(us);
  }
  std::string out;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%' || i + 1 == tmpl.size()) {
      out.push_back(tmpl[i]);
      continue;
    }
    switch (tmpl[++i]) {
      case 'N': out += name; break;
      case 'L': out += locale; break;
      case 'l': out += lang; break;
      case 't': out += terr; break;
      case 'c': out += codeset; break;
      case '%': out.push_back('%'); break;
      default: return {};  // unknown conversion: the template is unusable
    }
  }
  return out;
}

std::shared_ptr<const CatalogFile> find_catalog(const char* locale, const char* name) {
  if (!safe_name(name, false) || !safe_name(locale, false)) return nullptr;
  const char* env = std::getenv("KZ_NLSPATH");
  std::string_view path = env && *env ? env : kDefaultPath;
  std::string loc = locale;
  std::lock_guard<std::mutex> lock(g_mu);
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view tmpl = path.substr(0, colon);
    path.remove_prefix(colon == std::string_view::npos ? path.size() : colon + 1);
    if (tmpl.empty()) continue;
    std::string candidate = expand(tmpl, loc, name);
    if (candidate.empty()) continue;
    if (auto file = cached(candidate)) return file;
  }
  return nullptr;
}

}  // namespace

std::string message_locale(int flags) {
  const char* loc = nullptr;
  if (flags & KZ_CAT_LOCALE) {
    loc = std::setlocale(LC_MESSAGES, nullptr);
  } else {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      loc = std::getenv(var);
      if (loc && *loc) break;
    }
  }
  return loc && *loc ? loc : "C";
}

std::string lookup(const char* locale, const char* name, int set, int num, const char* dflt) {
  auto file = find_catalog(locale, name);
  if (file) {
    if (const std::string* s = file->find(set, num)) return *s;
  }
  return dflt ? dflt : "";
}

std::size_t cached_count() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_cache.size();
}

void flush_cache() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_cache.clear();
}

}  // namespace kz::catalog

using namespace kz::catalog;

kz_catd_t kz_catopen_locale(const char* locale, const char* name) {
  auto file = find_catalog(locale, name);
  if (!file) return KZ_CATD_NONE;
  std::lock_guard<std::mutex> lock(g_mu);
  for (std::size_t i = 1; i < g_open.size(); ++i) {
    if (!g_open[i]) {
      g_open[i] = std::move(file);
      return static_cast<kz_catd_t>(i);
    }
  }
  errno = EMFILE;
  return KZ_CATD_NONE;
}

kz_catd_t kz_catopen(const char* name, int flags) {
  std::string loc = message_locale(flags);
  return kz_catopen_locale(loc.c_str(), name);
}

const char* kz_catgets(kz_catd_t catd, int set, int num, const char* dflt) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (catd <= 0 || static_cast<std::size_t>(catd) >= g_open.size() || !g_open[catd]) return dflt;
  const std::string* s = g_open[catd]->find(set, num);
  return s ? s->c_str() : dflt;
}

int kz_catclose(kz_catd_t catd) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (catd <= 0 || static_cast<std::size_t>(catd) >= g_open.size() || !g_open[catd]) return -1;
  g_open[catd].reset();
  return 0;
}
