/*
 * Works out which domain this node belongs to, its node number, its 64-bit id and the product
 * version, from small text files and a few environment variables. Files pass through read_small
 * and words_by_line, which turn them into lists of words. The two cluster info calls differ in how
 * they pick the domain, by identifier or by name, and then share fill, which resolves it against
 * the list of domains and finds the node number. File contents are read anew on each call; the one
 * piece of state kept between calls is the set of version texts behind cu_get_version_1.
 */
#include "platform/kz_cu/cu_cluster.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/auxv.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace {

constexpr std::size_t kMaxFile = 65536;

std::string cfg_dir() {
  const char* v = std::getenv("KZ_CFG_DIR");
  return v && *v ? v : "/var/kz/cfg";
}

// The file's text, at most kMaxFile bytes; nullopt when it does not exist or cannot be
// read (errno tells which).
std::optional<std::string> read_small(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  // A full buffer is 4096 bytes, so 16 full reads reach the limit. Short reads can leave the size
  // just below it and let the last one pass it, which is why the text is trimmed after the loop.
  while (text.size() < kMaxFile) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      // close may change errno, and callers compare it with ENOENT to tell a missing file from an
      // unreadable one, so the read's own value is put back.
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kMaxFile) text.resize(kMaxFile);
  return text;
}

// Splits text into lines of blank-separated words, skipping blank and '#' lines.
std::vector<std::vector<std::string>> words_by_line(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    std::vector<std::string> words;
    // strchr also matches the terminating NUL, so a NUL byte in the file separates words like a
    // blank does.
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::strchr(" \t\r", line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !std::strchr(" \t\r", line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    // A stored word has at least one character, so looking at words[0][0] is valid once the line
    // is known to have words.
    if (!words.empty() && words[0][0] != '#') lines.push_back(std::move(words));
  }
  return lines;
}

// The node tree, "KZ_TAV_VAR_DIR" (never in a set-user-id start) or /var/kz.
std::string var_dir() {
  const char* v = getauxval(AT_SECURE) ? nullptr : std::getenv("KZ_TAV_VAR_DIR");
  return v && *v ? v : "/var/kz";
}

// The node number the domain manager wrote into the domain's node file
// "<var>/<id>/cfg/nodedef.cfg" (its first word), or -1.
long nodedef_number(const std::string& id) {
  // The identifier becomes one path component. Refusing an empty one, a slash, "." and ".." keeps
  // the path inside the domain's own directory under var_dir.
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return -1;
  auto text = read_small(var_dir() + "/" + id + "/cfg/nodedef.cfg");
  if (!text) return -1;
  auto lines = words_by_line(*text);
  if (lines.empty()) return -1;
  char* end = nullptr;
  long n = std::strtol(lines[0][0].c_str(), &end, 10);
  // The whole word must be a decimal number from 1 to 65535: "12" gives 12, while "12x", "0" and
  // "70000" give -1.
  return end && *end == '\0' && n > 0 && n <= 0xFFFF ? n : -1;
}

// Hands back the code it stored in the thread's error, so a caller can report and return in one
// statement.
int config_error(const std::string& file, const char* what) {
  return cu_set_error_1(CU_ERR_CONFIG, nullptr, CU_CATALOG, 1, 2,
                        "The configuration file %1$s cannot be used: %2$s.", file.c_str(), what);
}

struct Identity {
  std::map<std::string, std::string> values;
};

Identity node_identity() {
  Identity id;
  // A file that is missing or cannot be read gives an empty map, which sends callers to their
  // fallbacks. For a key given twice the later line wins, and words after the second are ignored.
  if (auto text = read_small(cfg_dir() + "/node_identity")) {
    for (auto& w : words_by_line(*text))
      if (w.size() >= 2) id.values[w[0]] = w[1];
  }
  return id;
}

bool copy_out(char* dst, std::size_t size, const std::string& s) {
  // The comparison leaves room for the NUL: a 64-byte field takes at most 63 characters. A longer
  // text is refused rather than cut, since a shortened identifier could name another domain.
  if (s.size() >= size) return false;
  std::memcpy(dst, s.c_str(), s.size() + 1);
  return true;
}

// Fills `info` for the domain `id_or_name`: by identifier when by_name is false.
int fill(cu_cluster_info_t* info, const std::string& key, bool by_name) {
  std::string dir = cfg_dir();
  std::string list_path = dir + "/clusters";
  auto list = read_small(list_path);
  if (!list && errno != ENOENT) return config_error(list_path, std::strerror(errno));
  std::string iw_id = "IW", id, name;
  if (list) {
    for (auto& w : words_by_line(*list)) {
      if (w.size() < 2) continue;
      if (w[1] == "IW") iw_id = w[0];
      // The first matching line wins because id is filled once, whereas for the "IW" line above
      // the last one wins. The scan runs to the end so that iw_id is final before it is compared
      // with the key below.
      if ((by_name ? w[1] : w[0]) == key && id.empty()) {
        id = w[0];
        name = w[1];
      }
    }
  }
  if (key.empty() || key == "IW" || key == iw_id) {
    id = iw_id;
    name = "IW";
  } else if (id.empty()) {
    return config_error(list_path, by_name ? "it lists no domain of that name" : "it does not list the current domain");
  }
  Identity ident = node_identity();
  long number = 0;
  auto it = ident.values.find("node_number." + id);
  // The order is node_number.<id>, then the domain's node file, then the plain node_number. With
  // node_number 3 and a node file saying 7 the result is 7; adding node_number.<id> 5 makes it 5.
  // The node file is not consulted for "IW".
  long fromDomain = it == ident.values.end() && name != "IW" ? nodedef_number(id) : -1;
  if (it == ident.values.end()) it = ident.values.find("node_number");
  // Base 0 lets the identity file give the number in decimal, in hex with 0x, or in octal with a
  // leading 0.
  if (fromDomain > 0) number = fromDomain;
  else if (it != ident.values.end()) number = std::strtol(it->second.c_str(), nullptr, 0);
  if (!copy_out(info->cu_cluster_name, sizeof info->cu_cluster_name, name) ||
      !copy_out(info->cu_cluster_ID, sizeof info->cu_cluster_ID, id))
    return config_error(list_path, "a domain name or identifier is too long");
  info->cu_node_number = static_cast<std::int32_t>(number);
  return CU_SUCCESS;
}

}  // namespace

int cu_get_cluster_info_1(cu_cluster_info_t* info) {
  if (!info) return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  std::memset(info, 0, sizeof *info);
  std::string path = cfg_dir() + "/current_cluster";
  auto text = read_small(path);
  if (!text && errno != ENOENT) return config_error(path, std::strerror(errno));
  // Stays empty when the file is missing or holds no words, and fill takes an empty key as "in no
  // domain".
  std::string current;
  if (text) {
    auto lines = words_by_line(*text);
    if (!lines.empty()) current = lines[0][0];
  }
  return fill(info, current, false);
}

int cu_get_tsgs_cluster_info_1(cu_cluster_info_t* info) {
  const char* name = std::getenv("KZ_CLUSTER_NAME");
  // The null check on info comes after this line because the call delegated to makes the same
  // check itself.
  if (!name || !*name) return cu_get_cluster_info_1(info);
  if (!info) return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  std::memset(info, 0, sizeof *info);
  return fill(info, name, true);
}

int cu_flush_cached_constant_1(const char* name) {
  if (name && std::strcmp(name, "__ActivePeerDomain") == 0) return CU_SUCCESS;
  return CU_ERR_NOT_FOUND;
}

int cu_get_node_id_1(std::uint64_t* id) {
  if (!id) return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  Identity ident = node_identity();
  auto it = ident.values.find("node_id");
  std::string hex;
  if (it != ident.values.end()) {
    hex = it->second;
    // The prefix goes first so that the length and digit checks see bare digits. A malformed
    // node_id ends in an error; the machine id is consulted just when the key is absent.
    if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0) hex.erase(0, 2);
  } else if (auto mid = read_small("/etc/machine-id")) {
    hex = mid->substr(0, 16);
  }
  if (hex.empty() || hex.size() > 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return config_error(cfg_dir() + "/node_identity", "it holds no valid node_id");
  *id = std::strtoull(hex.c_str(), nullptr, 16);
  return CU_SUCCESS;
}

const char* cu_get_version_1(void) {
  // Read on every call like the rest of the identity, so that an upgrade is
  // seen by a running process. The texts handed out stay valid for good: each
  // distinct version is kept once (a node sees a handful in its life; past
  // the bound the default stands in).
  static std::mutex mu;
  // Allocated and never destroyed, so the returned pointers stay valid even while static objects
  // are torn down at exit. A set does not move its elements on insertion, which keeps earlier
  // c_str() results valid.
  static std::set<std::string>& seen = *new std::set<std::string>;
  Identity ident = node_identity();
  auto it = ident.values.find("version");
  std::string version = it != ident.values.end() && it->second.size() < 32 ? it->second : CU_DEFAULT_VERSION;
  std::lock_guard<std::mutex> g(mu);
  auto found = seen.find(version);
  if (found == seen.end()) {
    // With 64 texts stored, a new version is answered with the default, which is itself added if
    // absent, so the set stops growing at 65.
    if (seen.size() >= 64) version = CU_DEFAULT_VERSION;
    found = seen.insert(version).first;
  }
  return found->c_str();
}

int cu_cmp_norq_versions_1(const cu_vrmf_t* a, const cu_vrmf_t* b) {
  // A null against a value gives -1 or 1, and two nulls give 0.
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  const std::uint16_t x[] = {a->version, a->release, a->modlevel, a->fixlevel};
  const std::uint16_t y[] = {b->version, b->release, b->modlevel, b->fixlevel};
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}
