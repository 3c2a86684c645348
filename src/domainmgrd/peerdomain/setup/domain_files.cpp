#include "domainmgrd/peerdomain/setup/domain_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

struct Line {
  std::string text;  // the whole line with its newline (when it had one)
  std::string id, name;
};

// The list as the whole-file operations read it: in one read of less than
// kDomainListLimit bytes (a fuller one is error 9).
std::vector<Line> read_list(const char* fn, bool strict, const char* openCall = "open(domains)") {
  std::string all;
  if (!read_small_file(domainfile(), kDomainListLimit - 1, &all)) {
    if (errno == EFBIG) throw norq_rmf::RMInternalError(fn, __LINE__, __FILE__, 9);
    // No list yet is a node in no domain: nothing but the first definition
    // here writes the file, which the addition then makes.
    if (errno == ENOENT) return {};
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, openCall, errno);
  }
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t nl = all.find('\n', at);
    Line l;
    l.text = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    at = nl == std::string::npos ? all.size() : nl + 1;
    std::istringstream w(l.text);
    w >> l.id >> l.name;
    // A line that begins with '#' is a comment to every reader of the list
    // (the utility library skips it): no definition, foreign or malformed.
    if (strict && !l.text.empty() && l.text[0] != '#' && (l.id.empty() || l.name.empty()))
      DMGException(fn, __LINE__, __FILE__, 22, kMsgBadListFile, domainfile().c_str());
    lines.push_back(std::move(l));
  }
  return lines;
}

// Written whole through a rename: a reader never sees half a list.
void write_list(const char* fn, const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.text;
  write_file_replace(domainfile(), out, 0644, {fn, "open(domains)", "write(domains)", "fdatasync", "close", "rename"});
}

}  // namespace

std::string domainfile() { return cfg_path("clusters"); }
std::string curdomainfile() { return cfg_path("current_cluster"); }
std::string defdomainfile() { return cfg_path("default_cluster"); }

void changeDomainFile(const std::string& path, const char* value) {
  std::string v = value && *value ? value : "IW";
  if (v.size() > 63) v.resize(63);
  if (v.back() != '\n') v += '\n';
  // Written whole through a rename: a reader never sees half a line.
  write_file_replace(path, v, 0644, {"PeerDomainRccp::changeDomainFile", "open", "write", "fdatasync", "close", "rename"});
}

std::string readDomainFile(const std::string& path) {
  const char* fn = "PeerDomainRccp::readDomainFile";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A node that was never in a peer domain has neither file: it is in none.
    if (errno == ENOENT) return "";
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "open", errno);
  }
  // The first 256 bytes are all the word can be in, whatever follows them.
  char buf[256];
  std::size_t got = 0;
  while (got < sizeof buf) {
    ssize_t r = ::read(fd, buf + got, sizeof buf - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      ::close(fd);
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "read", e);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  std::string all(buf, got);
  std::size_t b = all.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = all.find_first_of(" \t\r\n\v\f", b);
  return all.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string findIWDomainId() {
  const char* fn = "PeerDomainRccp::findIWDomainId";
  FILE* f = std::fopen(domainfile().c_str(), "re");
  if (!f) {
    // As for the other readers of the list: none yet is a node in no domain.
    if (errno == ENOENT) return "";
    throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "fopen(domains)", errno);
  }
  std::string found;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    std::istringstream w(line);
    std::string id, name;
    w >> id >> name;
    if (id.empty() || id[0] == '#' || name.empty()) continue;
    if (name == "IW") {
      found = id.size() > 63 ? id.substr(0, 63) : id;
      break;
    }
  }
  bool failed = found.empty() && std::ferror(f);
  int e = errno;
  std::fclose(f);
  if (failed) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "fgets", e);
  return found;
}

void cleanupDomainDefn(const char* domainId, const std::function<bool(const std::string&)>& defined,
                       const std::string& iwId) {
  const char* fn = "PeerDomainRccp::cleanupDomainDefn";
  std::vector<Line> lines = read_list(fn, true);
  std::vector<Line> keep;
  bool removed = false, read_cur = false;
  std::string cur, def;
  for (Line& l : lines) {
    // A line's identifier and name become paths removed below: a peer-domain
    // identifier is also a safe file name here (no '/', no "..", no leading
    // '-'), and the name's link goes only for a valid domain name; a line
    // that would name anything outside the node's tree is left as it is.
    bool stays = l.text.empty() || l.text[0] == '#' || l.name == "IW" || !is_peer_domain_id(l.id.c_str());
    if (!stays) {
      if (domainId && l.id == domainId) stays = false;
      else stays = defined && defined(l.name);
    }
    if (stays) {
      keep.push_back(std::move(l));
      continue;
    }
    removed = true;
    remove_tree(var_path(l.id).c_str());
    if (is_valid_domain_name(l.name.c_str())) remove_link(var_path(l.name).c_str());
    if (!read_cur) {
      read_cur = true;
      cur = readDomainFile(curdomainfile());
      def = readDomainFile(defdomainfile());
    }
    if (cur == l.id || def == l.id) {
      if (chkdbglevel(8)) debugf(8, "Current domain definition is no longer valid..Turn to IW");
      changeDomainFile(curdomainfile(), iwId.c_str());
      changeDomainFile(defdomainfile(), iwId.c_str());
      cur = def = iwId;
    }
  }
  if (removed) write_list(fn, keep);
}

bool checkForForeignDomainDefn() {
  for (const Line& l : read_list("PeerDomainRccp::checkForForeignDomainDefn", true, "open")) {
    if (l.text.empty() || l.text[0] == '#' || l.name == "IW") continue;
    if (!is_peer_domain_id(l.id.c_str())) return true;
  }
  return false;
}

void addDomainDefn(const char* name, const char* domainId) {
  const char* fn = "PeerDomainRccp::addDomainDefn";
  // The name and identifier come in another node's InitConfig as well as
  // from a local definition; each becomes a line of the list, read as two
  // blank-separated words, and a path under the node's tree ("<var>/<id>",
  // the link "<var>/<name>"). One with a blank, a newline, a '/' or a name
  // of the tree itself (IW, cfg, ...) would break the list for every reader
  // or name another place: refused before anything is written.
  if (!is_valid_domain_name(name) || !is_valid_domain_id(domainId))
    DMGException(fn, __LINE__, __FILE__, 22, kMsgBadNameOrId, name ? name : "");
  std::vector<Line> lines = read_list(fn, false), keep;
  for (Line& l : lines)
    if (!(l.id == domainId && l.name == name)) keep.push_back(std::move(l));
  if (!keep.empty() && !keep.back().text.empty() && keep.back().text.back() != '\n') keep.back().text += '\n';
  Line add;
  add.text = std::string(domainId) + " " + name + "\n";
  std::size_t size = add.text.size();
  for (const Line& l : keep) size += l.text.size();
  if (size >= kDomainListLimit) throw norq_rmf::RMInternalError(fn, __LINE__, __FILE__, 9);
  keep.push_back(std::move(add));
  write_list(fn, keep);
}

}  // namespace dmg
