#include "platform/aclfile/acl_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/aclfile/acl_paths.h"

std::mutex ACLFile::file_mutex_;

namespace {

const char* type_letter(ACLFile::PermissionType t) {
  switch (t) {
    case ACLFile::kClass: return "C";
    case ACLFile::kResources: return "R";
    case ACLFile::kBoth: return "*";
  }
  return "";
}

const char* level_text(ACLFile::PermissionLevel l) {
  switch (l) {
    case ACLFile::kRead: return "r";
    case ACLFile::kWrite: return "w";
    case ACLFile::kReadWrite: return "rw";
    default: return "";
  }
}

std::string first_token(const std::string& line) {
  std::size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = line.find_first_of(" \t\r\n", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

bool is_header(const std::string& line) { return !line.empty() && std::isalpha(static_cast<unsigned char>(line[0])); }
bool is_comment(const std::string& line) { return !line.empty() && line[0] == '#'; }

bool write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// A line the editor writes itself: refused (false) when longer than it writes.
bool put_own(int fd, const std::string& s) { return s.size() <= ACLFile::kMaxWrittenLine && write_all(fd, s); }

std::string entry_line(const ACLFile::StanzaEntry& e) {
  char buf[ACLFile::kMaxWrittenLine + 64];
  std::snprintf(buf, sizeof buf, "\t%30s\t%s %-2s", e.identity.c_str(), type_letter(e.type), level_text(e.level));
  std::string s = buf;
  s += e.comment.empty() ? "\n" : " # " + e.comment.substr(0, ACLFile::StanzaEntry::kMaxText) + "\n";
  return s;
}

// One line of the file, or its first kPiece characters when it is longer:
// what the editor looks at (the header, the first token) lies there, and the
// rest of such a line goes wherever the line goes (finish_line). So a line of
// any length is copied whole or dropped whole, and never read as lines of its
// own.
constexpr std::size_t kPiece = 511;
struct Line {
  std::string text;
  bool more = false;  // the line goes on past `text`
};

// Reads one line with its line feed; 0 at the end, -1 on an error.
int read_line(FILE* in, Line* line) {
  line->text.clear();
  line->more = false;
  int c = EOF;
  while (line->text.size() < kPiece && (c = std::fgetc(in)) != EOF) {
    line->text.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (std::ferror(in)) return -1;
  if (line->text.size() == kPiece && line->text.back() != '\n') {
    int next = std::fgetc(in);
    if (next != EOF) {
      std::ungetc(next, in);
      line->more = true;
    }
    if (std::ferror(in)) return -1;
  }
  return line->text.empty() ? 0 : 1;
}

// The rest of `line` after its piece: written to `out`, or dropped when `out`
// is -1. False on a read or write error.
bool finish_line(FILE* in, int out, const Line& line) {
  if (!line.more) return true;
  std::string chunk;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    chunk.push_back(static_cast<char>(c));
    if (c == '\n' || chunk.size() >= 8192) {
      if (out >= 0 && !write_all(out, chunk)) return false;
      chunk.clear();
      if (c == '\n') break;
    }
  }
  if (std::ferror(in)) return false;
  return out < 0 || write_all(out, chunk);
}

bool same_size(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_size == sb.st_size;
}

// A plain copy of the default file onto the ACL path.
bool copy_default(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buf[8192];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, std::string(buf, static_cast<std::size_t>(n)));
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  return ok;
}

}  // namespace

bool ACLFile::validIdentity(const std::string& id) {
  if (id.empty() || id.size() > StanzaEntry::kMaxText) return false;
  for (char c : id) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '#' || c == '"') return false;
  }
  if (id.find("//") != std::string::npos) return false;
  std::size_t colon = id.find(':');
  if (colon == std::string::npos) return true;
  std::string prefix = id.substr(0, colon);
  return prefix == "unix" || prefix == "none" || prefix == "host";
}

bool ACLFile::validComment(const std::string& comment) {
  for (char c : comment) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool ACLFile::validStanzaName(const std::string& stanza) {
  if (stanza.empty() || !std::isalpha(static_cast<unsigned char>(stanza[0])) || stanza.size() > kMaxWrittenLine)
    return false;
  for (char c : stanza) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '#') return false;
  }
  return true;
}

bool ACLFile::StanzaEntry::init(const char* id, PermissionType t, PermissionLevel l, const char* c) {
  std::string i = id ? id : "", m = c ? c : "";
  if (m.size() > kMaxText) m.resize(kMaxText);
  if (!validIdentity(i) || !validComment(m)) {
    *this = StanzaEntry{};
    return false;
  }
  identity = i;
  type = t;
  level = l;
  comment = m;
  return true;
}

void ACLFile::StanzaEntry::dump() const {
  std::printf("[%s][%d][%d][%s]\n", identity.c_str(), static_cast<int>(type), static_cast<int>(level), comment.c_str());
}

ACLFile::ACLFile(const char* path) : path_(path ? path : aclfile::acl_path()) {}

int ACLFile::AddOrUpdateEntries(const char* stanza, const StanzaEntry* entries, int count) {
  return rewrite(stanza, entries, count, kAddOrUpdate);
}

int ACLFile::DeleteEntries(const char* stanza, char** identities, int count) {
  std::vector<StanzaEntry> entries(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    entries[i].identity = identities[i] ? identities[i] : "";
    entries[i].type = kBoth;
    entries[i].level = kRead;
  }
  return rewrite(stanza, entries.data(), count, kDeleteEntries);
}

int ACLFile::DeleteStanza(const char* stanza) { return rewrite(stanza, nullptr, 0, kRemoveStanza); }

int ACLFile::rewrite(const char* stanza_name, const StanzaEntry* entries, int count, Mode mode) {
  if (!stanza_name || !validStanzaName(stanza_name)) return kBadText;
  for (int i = 0; i < count; ++i)
    if (!validIdentity(entries[i].identity) || !validComment(entries[i].comment)) return kBadText;
  std::lock_guard<std::mutex> guard(file_mutex_);
  int lock_err = 0;
  int lock = aclfile::lock_acl_file(aclfile::lock_path(), 3, &lock_err);
  if (lock < 0) return kNoLock;
  const std::string stanza = stanza_name ? stanza_name : "";

  // Open both files.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 && errno != ENOENT) {
    aclfile::unlock_acl_file(lock);
    return kNoFile;
  }
  if (::stat(path_.c_str(), &st) != 0 || st.st_size == 0) {
    std::string dflt = aclfile::default_acl_path();
    if (!copy_default(dflt, path_) || !same_size(dflt, path_)) {
      ::unlink(path_.c_str());
      aclfile::unlock_acl_file(lock);
      return kNoFile;
    }
  }
  FILE* in = std::fopen(path_.c_str(), "re");
  if (!in) {
    aclfile::unlock_acl_file(lock);
    return kNoFile;
  }
  // The new file "<path>.new_file", made with the process's default file mode.
  // What stands at that name (the rest of an edit that failed, or anything put
  // there) is removed and the file made afresh: an edit never writes through a
  // link or into a file it did not make, which could send root's write
  // elsewhere or leave another's file in the ACL file's place.
  const std::string new_path = path_ + ".new_file";
  ::unlink(new_path.c_str());
  int out = ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    std::fclose(in);
    aclfile::unlock_acl_file(lock);
    return kNoFile;
  }
  // A failed edit leaves what it wrote under the new file's name; the next
  // edit removes it.
  auto fail = [&](int status) {
    std::fclose(in);
    ::close(out);
    aclfile::unlock_acl_file(lock);
    return status;
  };

  // Copy up to the stanza's header.
  Line line;
  // The line read last, written whole or dropped whole.
  auto emit = [&](const Line& l) { return write_all(out, l.text) && finish_line(in, out, l); };
  auto drop = [&](const Line& l) { return finish_line(in, -1, l); };
  bool found = false;
  for (;;) {
    int r = read_line(in, &line);
    if (r < 0) return fail(kCopyError);
    if (r == 0) break;
    if (is_header(line.text) && first_token(line.text) == stanza) {
      found = true;
      break;
    }
    if (!emit(line)) return fail(kCopyError);
  }
  std::vector<const StanzaEntry*> pending;
  for (int i = 0; i < count; ++i) pending.push_back(&entries[i]);

  if (found) {
    if (!(mode != kRemoveStanza ? emit(line) : drop(line))) return fail(kCopyError);
    if (mode == kAddOrUpdate)
      for (const StanzaEntry* e : pending)
        if (!put_own(out, entry_line(*e))) return fail(kCopyError);
    bool next_header = false;
    for (;;) {
      int r = read_line(in, &line);
      if (r < 0) return fail(kCopyError);
      if (r == 0) break;
      if (is_header(line.text)) {
        next_header = true;
        break;
      }
      if (is_comment(line.text)) {
        if (!emit(line)) return fail(kCopyError);
        continue;
      }
      if (mode == kRemoveStanza) {
        if (!drop(line)) return fail(kCopyError);
        continue;
      }
      std::string tok = first_token(line.text);
      bool dropped = false;
      // Of equal length too: an identity is at most 128 characters, and a
      // longer token that begins with it names someone else.
      if (!tok.empty()) {
        for (auto it = pending.begin(); it != pending.end(); ++it)
          if (::strncasecmp(tok.c_str(), (*it)->identity.c_str(), StanzaEntry::kMaxText) == 0 &&
              tok.size() == (*it)->identity.size()) {
            pending.erase(it);
            dropped = true;
            break;
          }
      }
      if (!(dropped ? drop(line) : emit(line))) return fail(kCopyError);
    }
    if (next_header) {
      if (!write_all(out, line.text)) return fail(kSwapError);
      if (!finish_line(in, out, line)) return fail(kCopyError);
      for (;;) {
        int r = read_line(in, &line);
        if (r < 0) return fail(kCopyError);
        if (r == 0) break;
        if (!emit(line)) return fail(kCopyError);
      }
    }
  } else if (mode == kAddOrUpdate) {
    if (!put_own(out, stanza + "\n")) return fail(kSwapError);
    StanzaEntry root, local;
    root.init("root@LOCALHOST", kBoth, kReadWrite, "root on this node always has access");
    local.init("LOCALHOST", kBoth, kRead, "every one else on this node can read only");
    for (int i = 0; i < count; ++i)
      if (!put_own(out, entry_line(entries[i]))) return fail(kCopyError);
    // The defaults always follow, also for identities the given entries name
    // (the editor's own definition; the manager's summary of it says "unless
    // the entries hold them", and the editor's is followed): the first entry
    // that matches decides, so a given entry stands before its default, and
    // the default is what is left once it is deleted.
    for (const StanzaEntry* d : {&root, &local})
      if (!put_own(out, entry_line(*d))) return fail(kCopyError);
  }

  // Put the new file in place.
  if (!backup_made_) {
    struct stat cur {};
    if (::stat(path_.c_str(), &cur) != 0) return fail(kSwapError);
    if (cur.st_size > 0) {
      std::string orig = path_ + ".orig";
      ::unlink(orig.c_str());
      if (::link(path_.c_str(), orig.c_str()) != 0) return fail(kSwapError);
    }
    backup_made_ = true;
  }
  struct stat ns {};
  if (::fdatasync(out) != 0 || ::fstat(out, &ns) != 0 || ns.st_size == 0) return fail(kSwapError);
  if (::rename(new_path.c_str(), path_.c_str()) != 0) return fail(kSwapError);
  std::fclose(in);
  ::close(out);
  aclfile::unlock_acl_file(lock);
  return kDone;
}
