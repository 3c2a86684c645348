/*
 * Finds the distribution's name and version under a root directory, and the architecture name. The
 * release files are probed first; the row that matches gives an id, and the id selects how that
 * file's text is parsed. The os-release files are read just when this leaves the name empty. A
 * release file that exists but cannot be opened or read throws, while missing os-release files
 * leave the earlier result as it is.
 */
#include "sysgauged/host/distro_info.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/norq_rmf/rm_errors.h"

namespace sysgauge::host {

namespace {

struct Row {
  const char* file;
  int id;
  const char* name;
};
// Row order is the search order, and the ids do not follow it: Mandrake (6) is tried before Debian
// (5). The id selects the case in distro_from_release_files, so a new row whose file should be
// parsed needs a case there.
const Row distroList[] = {
    {"etc/redhat-release", 1, "Red Hat"},       {"etc/SuSE-release", 2, ""},
    {"etc/turbolinux-release", 3, "turbolinux"}, {"etc/mandrake-release", 6, "Mandrake"},
    {"etc/debian_version", 5, "Debian"},         {"etc/system.cnf", 4, "Caldera"},
    {"etc/UnitedLinux-release", 7, "UnitedLinux"},
};
// Must equal the number of rows above, since the search loop runs to this count.
constexpr int distroListCount = 7;
constexpr std::size_t kField = 63;  // the 64-byte fields of the host class

// An empty root means "/"; "/tmp/t" and "/tmp/t/" both give "/tmp/t/etc/...".
std::string join(const std::string& root, const char* rel) {
  std::string r = root.empty() ? "/" : root;
  if (r.back() != '/') r += '/';
  return r + rel;
}

// Opens an existing file or throws "fopen".
FILE* open_or_throw(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw norq_rmf::RMOperError("getDistroInfo", __LINE__, __FILE__, "fopen", errno);
  return f;
}

// Reads a line (without its end) of at most `limit` characters; false at the
// end of the file. A read error throws "fread" (after closing the file).
bool read_line(FILE* f, std::string* out, std::size_t limit) {
  out->clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    // Tells an empty line (true, with no text) from the end of the file (false).
    any = true;
    if (c == '\n') break;
    // Characters past the limit are still consumed, so the next call starts at the next line and
    // not in the rest of this one.
    if (out->size() < limit) out->push_back(static_cast<char>(c));
  }
  if (std::ferror(f)) {
    // errno is saved first because fclose may change it. The file is closed here, so a caller must
    // not close it again after this throw.
    int e = errno;
    std::fclose(f);
    throw norq_rmf::RMOperError("getDistroInfo", __LINE__, __FILE__, "fread", e);
  }
  return any;
}

std::string cut(std::string s) {
  if (s.size() > kField) s.resize(kField);
  return s;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The word that starts at the first digit at the start of the line or after
// white space.
std::string first_number_word(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) continue;
    // In "release v2 8.0" the 2 follows a letter and is passed over, so the result is "8.0".
    if (i != 0 && !blank(line[i - 1])) continue;
    std::size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    return line.substr(i, j - i);
  }
  return "";
}

// "VERSION = 8" lines after the first: the word after "=" when it starts with
// a digit; the first VERSION line decides.
std::string version_line(FILE* f) {
  std::string line;
  while (read_line(f, &line, 254)) {
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    // Leading white space is allowed and the match is case-sensitive. A longer word such as
    // "VERSIONS" also matches here, but then fails the "=" test and ends the search with an empty
    // result.
    if (line.compare(i, 7, "VERSION") != 0) continue;
    i += 7;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return "";
    ++i;
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return "";
    std::size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    return line.substr(i, j - i);
  }
  return "";
}

}  // namespace

Distro distro_from_release_files(const std::string& root) {
  Distro d;
  int id = 0;
  std::string file;
  for (int i = 0; i < distroListCount; ++i) {
    struct stat st;
    std::string p = join(root, distroList[i].file);
    // Just tests that the path exists; opening it is left to the cases below.
    if (::stat(p.c_str(), &st) != 0) continue;
    id = distroList[i].id;
    file = p;
    d.name = cut(distroList[i].name);
    break;
  }
  std::string line;
  switch (id) {
    case 1: {
      FILE* f = open_or_throw(file);
      // False here means an empty file, for which errno holds nothing useful, so EIO is reported.
      if (!read_line(f, &line, 127)) {
        std::fclose(f);
        throw norq_rmf::RMOperError("getDistroInfo", __LINE__, __FILE__, "fread", EIO);
      }
      std::fclose(f);
      std::string v = first_number_word(line);
      d.version = v.empty() ? "Unknown" : cut(v);
      // The searches are case-sensitive, so "release" does not count as "ES". "Red Hat Enterprise
      // Linux AS release 4" gives "RedHatEL-AS" and "4"; with none of the three codes the name
      // stays "Red Hat".
      if (line.find("Enterprise") != std::string::npos) {
        if (line.find("AS") != std::string::npos) d.name = "RedHatEL-AS";
        else if (line.find("ES") != std::string::npos) d.name = "RedHatEL-ES";
        else if (line.find("WS") != std::string::npos) d.name = "RedHatEL-WS";
      }
      break;
    }
    case 2:
    case 7: {
      FILE* f = open_or_throw(file);
      if (!read_line(f, &line, 254)) {
        std::fclose(f);
        throw norq_rmf::RMOperError("getDistroInfo", __LINE__, __FILE__, "fread", EIO);
      }
      if (id == 2) d.name = line.find("SLES") != std::string::npos ? "SLES" : "SuSE";
      // Continues from the second line, as the first is already consumed.
      std::string v = version_line(f);
      std::fclose(f);
      d.version = cut(v);
      if (id == 2 && d.version.empty()) d.version = "Unknown";
      break;
    }
    case 5: {
      FILE* f = open_or_throw(file);
      char word[9] = {};
      // The width of 8 leaves room for the terminating null in word: "trixie/sid" becomes
      // "trixie/s".
      int n = std::fscanf(f, "%8s", word);
      std::fclose(f);
      d.version = n == 1 ? word : "";
      break;
    }
    // Reached by the rows whose file is not parsed (turbolinux, Mandrake, Caldera) and when no
    // file exists; in the latter case the name is still empty.
    default:
      d.version = "Unknown";
      break;
  }
  return d;
}

std::string os_release_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    // The key must be followed directly by "=", so "VERSION" does not pick up a "VERSION_ID" line,
    // and "PRETTY_NAME" is no match for "NAME".
    if (line.compare(i, key.size(), key) != 0 || i + key.size() >= line.size() || line[i + key.size()] != '=') continue;
    std::string v = line.substr(i + key.size() + 1);
    while (!v.empty() && blank(v.back())) v.pop_back();
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      char q = v[0];
      std::string out;
      for (std::size_t k = 1; k + 1 < v.size(); ++k) {
        // Within double quotes a backslash is dropped and the next character kept, so a\"b becomes
        // a"b. The bound keeps k off the closing quote. Single-quoted text keeps its backslashes.
        if (q == '"' && v[k] == '\\' && k + 2 < v.size()) ++k;
        out.push_back(v[k]);
      }
      return out;
    }
    return v;
  }
  return "";
}

Distro distro_info(const std::string& root) {
  Distro d = distro_from_release_files(root);
  // The name is empty just when no release file was found: the SuSE row has an empty name, but its
  // case sets one.
  if (!d.name.empty()) return d;
  // None of the release files exists (a distribution of today has only
  // os-release): its NAME and VERSION_ID, rather than no name at all.
  std::string path = join(root, "etc/os-release");
  std::ifstream in(path);
  if (!in) {
    path = join(root, "usr/lib/os-release");
    in.open(path);
  }
  if (!in) return d;
  std::ostringstream s;
  s << in.rdbuf();
  Distro o;
  o.name = cut(os_release_value(s.str(), "NAME"));
  o.version = cut(os_release_value(s.str(), "VERSION_ID"));
  if (o.name.empty()) o.name = cut(os_release_value(s.str(), "ID"));
  // Without NAME or ID the earlier result stands: an empty name with version "Unknown".
  if (o.name.empty()) return d;
  if (o.version.empty()) o.version = "Unknown";
  return o;
}

std::string architecture(const std::string& machine, const std::string& root) {
  // A machine name such as "x86_64" returns at once without reading cpuinfo.
  if (machine.empty() || machine[0] != 'i') return machine;
  std::ifstream in(join(root, "proc/cpuinfo"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 254) line.resize(254);
    if (line.rfind("arch", 0) != 0) continue;
    // The first line beginning with "arch" decides; later ones are not read.
    return line.find("IA-64") != std::string::npos ? "ia64" : machine;
  }
  return machine;
}

}  // namespace sysgauge::host
