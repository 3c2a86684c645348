/*
 * Turns the text definition of a resource manager into an RmDef. read_mdef loads a whole file and
 * passes it to parse_mdef, which runs a Parser over the text line by line. A ResourceManager line
 * in the first column has to come before the indented name=value lines, and the table entry for a
 * name picks the function that reads its value. The first error ends the parse with a code, while
 * its details go to the MdefError; required attributes are checked once the text is used up.
 */
#include "proto/cdef/mdef_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "proto/cdef/cdef_model.h"

namespace kz::cdef {
namespace {

enum Kind { kNumber, kString, kKeywords };

// The bit marks the attribute in Parser::seen_, which serves the checks for repeated and missing
// attributes, so it has to differ from entry to entry.
struct AttrRule {
  const char* name;
  Kind kind;
  std::uint32_t bit;
};

// A new entry also needs a branch in number() or string(): their last else would store its value
// as start_time or condition_name.
const AttrRule kAttrs[] = {
    {"ClassKey", kNumber, 0x1},   {"StartCommand", kString, 0x2}, {"StopCommand", kString, 0x4},
    {"StartTime", kNumber, 0x8},  {"Properties", kKeywords, 0x10}, {"UserName", kString, 0x20},
    {"StartCondition", kString, 0x40},
};

const struct {
  const char* name;
  std::uint16_t bit;
} kKeywordsTable[] = {
    {"MkDirs", kMkDirs},           {"AutoStart", kAutoStart},           {"ReqClCfgStat", kReqClCfgStat},
    {"ReqIPStat", kReqIPStat},     {"ReqPeerNodeStat", kReqPeerNodeStat}, {"ReqManagedNodeStat", kReqManagedNodeStat},
    {"ReqMCPNodeStat", kReqMCPNodeStat},
};

constexpr std::size_t kMaxLine = 1023;

class Parser {
 public:
  Parser(const std::string& name, MdefError* err) : name_(name), err_(err) {}

  int run(const std::string& text, std::unique_ptr<RmDef>* out) {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
      ++line_no_;
      // A line longer than the 1023 characters read at a time is refused at
      // its 1024th: its rest read as a line of its own could set an attribute
      // the file never set (the tail of a comment, say), and a value cut there
      // would start another command than the file names.
      if (line.size() > kMaxLine) return fail(kMdefBadValue, static_cast<std::uint32_t>(kMaxLine + 1), "");
      if (int rc = one_line(line)) return rc;
    }
    const char* required[] = {"ClassKey", "StartCommand", "StopCommand", "StartTime"};
    for (const char* r : required)
      if (!(seen_ & bit_of(r))) return fail(kMdefMissing, 0, r, line_no_);
    if ((def_.props & kMkDirs) && !(seen_ & bit_of("UserName"))) return fail(kMdefMissing, 0, "UserName", line_no_);
    def_.name = name_;
    *out = std::make_unique<RmDef>(def_);
    return kMdefOk;
  }

 private:
  static std::uint32_t bit_of(const char* name) {
    for (const AttrRule& a : kAttrs)
      if (std::string(a.name) == name) return a.bit;
    return 0;
  }

  int one_line(std::string line) {
    // Cut at "//" outside quotes; find whether the line has content.
    bool quoted = false, content = false;
    // Holds the first non-blank place. The content flag is set by characters other than blanks,
    // quotes and slashes, so a line of those alone is skipped as empty.
    std::size_t first = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\r') c = ' ';
      // An escaped character is stepped over, so that \" doesn't end the quotes and expose a later
      // // as a comment.
      if (quoted && c == '\\' && i + 1 < line.size()) {
        ++i;
        content = true;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
        line.resize(i);
        break;
      }
      if (first == std::string::npos && c != ' ' && c != '\t') first = i;
      if (c != ' ' && c != '\t' && c != '"' && c != '/') content = true;
    }
    if (first != std::string::npos && line[first] == '#') return 0;
    if (!content) return 0;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();

    // A line with content keeps at least one character after trimming, so line[0] exists. Text in
    // the first column is a stanza header; a leading blank marks an attribute.
    if (line[0] != ' ' && line[0] != '\t') {
      std::size_t end = line.find_first_of(" \t");
      std::string word = line.substr(0, end);
      if (word != "ResourceManager") return fail(kMdefBadStanza, 0, word);
      if (have_stanza_) return fail(kMdefSecondStanza, 0, "ResourceManager");
      have_stanza_ = true;
      return 0;
    }
    if (!have_stanza_) return fail(kMdefNoStanza, 0, "ResourceManager");
    std::size_t p = line.find_first_not_of(" \t");
    std::size_t name_start = p;
    std::size_t e = line.find_first_of(" \t=", p);
    std::string name = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
    // The equals sign has to touch the name: in "  ClassKey =5" the name ends at index 10, a
    // blank, and column 11 is reported.
    if (e == std::string::npos || line[e] != '=') return fail(kMdefNoEquals, col(e == std::string::npos ? line.size() : e), "");
    const AttrRule* rule = nullptr;
    for (const AttrRule& a : kAttrs)
      if (name == a.name) rule = &a;
    if (!rule) return fail(kMdefUnknownAttribute, col(name_start), name);
    std::size_t v = e + 1;
    if (v >= line.size() || line[v] == ' ' || line[v] == '\t') return fail(kMdefEmptyValue, col(v), "");
    if (seen_ & rule->bit) return fail(kMdefRepeated, 0, rule->name);
    seen_ |= rule->bit;
    switch (rule->kind) {
      case kNumber: return number(line, v, rule);
      case kString: return string(line, v, rule);
      case kKeywords: return keywords(line, v);
    }
    return 0;
  }

  int number(const std::string& line, std::size_t v, const AttrRule* rule) {
    const char* s = line.c_str() + v;
    // strtoull would accept leading blanks and a sign, and turn -1 into a huge number, so the
    // first character must be a digit.
    if (*s < '0' || *s > '9') return fail(kMdefBadValue, col(v), "");
    errno = 0;
    char* end = nullptr;
    // Base 0 follows the prefix: 0x1F is 31 and 010 is 8.
    unsigned long long n = std::strtoull(s, &end, 0);
    if (*end != '\0') return fail(kMdefBadValue, col(v + static_cast<std::size_t>(end - s)), "");
    // A number is kept in 16 bits: one above 0xFFFF is refused rather than
    // cut, which would give the manager another class key or start time than
    // its file names, without a word.
    if (errno || n > 0xFFFF) return fail(kMdefBadValue, col(v), "");
    std::uint16_t x = static_cast<std::uint16_t>(n);
    if (std::string(rule->name) == "ClassKey") def_.classkey = x;
    else def_.start_time = x;
    return 0;
  }

  // Reads a quoted or bare text. Blanks need quotes; inside them a backslash may stand only before
  // a backslash or a quote, so "a\"b" gives a"b. In bare text a backslash is an ordinary
  // character.
  int string(const std::string& line, std::size_t v, const AttrRule* rule) {
    std::string out;
    if (line[v] == '"') {
      std::size_t i = v + 1;
      if (i >= line.size()) return fail(kMdefQuoting, col(v), "");
      for (;; ++i) {
        if (i >= line.size()) return fail(kMdefQuoting, col(v), "");
        char c = line[i];
        if (c == '"') break;
        if (c == '\\') {
          if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) return fail(kMdefBadValue, col(i), "");
          out.push_back(line[++i]);
          continue;
        }
        out.push_back(c);
      }
    } else {
      for (std::size_t i = v; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return fail(kMdefQuoting, col(i), "");
        if (c == ' ' || c == '\t') return fail(kMdefBadValue, col(i), "");
        out.push_back(c);
      }
    }
    std::string n = rule->name;
    if (n == "StartCommand") def_.start_cmd = out;
    else if (n == "StopCommand") def_.stop_cmd = out;
    else if (n == "UserName") def_.user_name = out;
    else def_.condition_name = out;
    return 0;
  }

  // Words are split at commas without trimming. An empty one, as after the comma in "MkDirs,",
  // matches no table entry and is refused as unknown.
  int keywords(const std::string& line, std::size_t v) {
    std::size_t i = v;
    for (;;) {
      std::size_t e = line.find(',', i);
      std::string word = line.substr(i, e == std::string::npos ? std::string::npos : e - i);
      if (word.find_first_of(" \t") != std::string::npos) return fail(kMdefBadValue, col(i + word.find_first_of(" \t")), "");
      std::uint16_t bit = 0;
      for (const auto& k : kKeywordsTable)
        if (word == k.name) bit = k.bit;
      if (!bit) return fail(kMdefUnknownKeyword, col(i), word);
      if (def_.props & bit) return fail(kMdefRepeatedKeyword, col(i), word);
      def_.props |= bit;
      if (e == std::string::npos) return 0;
      i = e + 1;
    }
  }

  static std::uint32_t col(std::size_t index) { return static_cast<std::uint32_t>(index + 1); }

  // A position of 0 means that no column is given, and a line of 0 stands for the line being read.
  int fail(int code, std::uint32_t position, const std::string& name, std::uint32_t line = 0) {
    err_->line = line ? line : line_no_;
    err_->position = position;
    err_->name = name;
    return code;
  }

  // Kept by reference, so the caller's string has to outlive the parser.
  const std::string& name_;
  MdefError* err_;
  RmDef def_;
  std::uint32_t seen_ = 0, line_no_ = 0;
  bool have_stanza_ = false;
};

}  // namespace

int parse_mdef(const std::string& text, const std::string& name, std::unique_ptr<RmDef>* out, MdefError* err) {
  *out = nullptr;
  *err = MdefError{};
  Parser p(name, err);
  return p.run(text, out);
}

// A file that doesn't exist isn't an error here: the result is kMdefOk with *out null, so callers
// have to test *out as well as the code. Other failures to open or read give kMdefCannotOpen with
// errno in sys_errno.
int read_mdef(const std::string& dir, const std::string& name, std::unique_ptr<RmDef>* out, MdefError* err) {
  *out = nullptr;
  *err = MdefError{};
  std::string path = dir + "/" + name + ".mdef";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kMdefOk;
    err->sys_errno = errno;
    return kMdefCannotOpen;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt read before any data arrives; the call is then repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err->sys_errno = errno;
      ::close(fd);
      return kMdefCannotOpen;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_mdef(text, name, out, err);
}

}  // namespace kz::cdef
