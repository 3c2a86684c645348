/*
 * Turns the ACL file's text into access lists and decides by them whether a command may run.
 * acl_refresh() gathers the lines, from a file or built in, has parse() build a complete new set,
 * and only then swaps it into the class control blocks and default_acl; an error before the swap
 * leaves the lists in force untouched. Lists are reference-counted because classes without a
 * stanza of their own share the one of OTHER. acl_check() takes the caller's names from the
 * command's identity record and searches the class's list, then the default list, where the first
 * matching entry decides.
 */
#include "tavd/acl/acl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tavd/alloc/ctb.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cdef/cdef_paths.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"

// Holds a reference of its own. It is null until a refresh has succeeded, and also after one whose
// text had no DEFAULT stanza.
acl* default_acl = nullptr;
// Returns the permission bits that fit one slot of a command; sharing one bit with the entry is
// enough. While the pointer is null, acl_check() accepts an entry with any permission bit.
std::uint32_t (*acl_required_perms)(const cmd_trkng_blk* ctb, int slot) = nullptr;

namespace {

constexpr std::size_t kMaxLine = 1023;
// The leading blank matters: it marks an entry, while text in the first column opens a stanza.
// Root comes first because the first match decides: it gets rw, 0x0FF, where the host entry after
// it would give only r, 0x00F.
const char* const kBuiltIn[] = {"DEFAULT", " root@LOCALHOST * rw", " LOCALHOST      * r"};

// The texts of the ACL file's errors; the path is always the file's own name.
const std::map<int, const char*> kAclMessages = {
    {219, "2610-219 Cannot open the ACL file %s, error number returned by fopen() is %d.\n"},
    {220, "2610-220 In the ACL file %s the entry on line %d is not within a stanza.\n"},
    {221, "2610-221 In the ACL file %s the entry on line %d must have at least a user identifier and object type specifier.\n"},
    {223, "2610-223 In the ACL file %s a duplicate class name was detected on line %d.\n"},
    {225, "2610-225 In the ACL file %s an invalid object type is specified on line %d.\n"},
    {226, "2610-226 In the ACL file %s an invalid permission is specified on line %d.\n"},
    {227, "2610-227 The ACL file %s contains no ACLs.\n"},
    {228, "2610-228 In the ACL file %s an invalid user type is specified on line %d.\n"},
};

// The number must be a key of kAclMessages, since at() throws otherwise. Message 227 has no place
// for `value`, and snprintf ignores the surplus argument.
void acl_log_err(int number, int value) {
  std::string path = cdef_paths::acl_file();
  char text[1200];
  std::snprintf(text, sizeof text, kAclMessages.at(number), path.c_str(), value);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// The letters r and w are sums of others: r is q, l, e and v (1 + 2 + 4 + 8 = 0x00F), w is d, c, s
// and o (0x0F0). The letters a and x belong to neither. Zero marks a letter that is no permission.
std::uint32_t perm_bits(char c) {
  switch (c) {
    case 'q': return 0x001;
    case 'l': return 0x002;
    case 'e': return 0x004;
    case 'v': return 0x008;
    case 'r': return 0x00F;
    case 'd': return 0x010;
    case 'c': return 0x020;
    case 's': return 0x040;
    case 'o': return 0x080;
    case 'w': return 0x0F0;
    case 'a': return 0x100;
    case 'x': return 0x200;
    default: return 0;
  }
}

// Comments and trailing blanks removed.
std::string clean_line(std::string line) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line[first] == '#') return "";
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    // A # ends the text even between quotes, a // only outside them. The quotes themselves stay in
    // the line.
    if (c == '#' || (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
      line.resize(i);
      break;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < s.size()) {
    i = s.find_first_not_of(" \t", i);
    if (i == std::string::npos) break;
    std::size_t e = s.find_first_of(" \t", i);
    w.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
    i = e == std::string::npos ? s.size() : e;
  }
  return w;
}

// LOCALHOST is replaced only as the whole name or as all that follows the first @: root@LOCALHOST
// becomes root@ plus this node's ID, while root@LOCALHOST2 stays as it is.
std::string with_node_id(const std::string& id) {
  if (id == "LOCALHOST") return str_node_ID;
  std::size_t at = id.find('@');
  if (at != std::string::npos && id.compare(at + 1, std::string::npos, "LOCALHOST") == 0)
    return id.substr(0, at + 1) + str_node_ID;
  return id;
}

constexpr daemon_counter kAclMade = static_cast<daemon_counter>(86);
constexpr daemon_counter kAclFreed = static_cast<daemon_counter>(87);

acl* new_acl() {
  auto* a = new acl;
  a->entries.reserve(16);
  count(kAclMade);
  return a;
}

void delete_acl(acl* a) {
  a->eye = 0;
  delete a;
  count(kAclFreed);
}

// `all` owns the lists; the other members point to the same objects. After free_all() those
// pointers dangle, so the Build must not be used further. A null in by_class means the class has
// no stanza.
struct Build {
  std::vector<acl*> by_class;  // by class id
  acl* other = nullptr;
  acl* dflt = nullptr;
  std::vector<acl*> all;  // everything built, for clean-up on error
  // Deletes without looking at reference counts, which is right only while no class has taken a
  // list, that is, after a failed parse().
  void free_all() {
    for (acl* a : all) delete_acl(a);
    all.clear();
  }
};

// Parses the lines; 0 with the ACLs in `b`, or the error's number (already reported).
int parse(const std::vector<std::string>& lines, Build* b) {
  acl* current = nullptr;
  // `in_stanza` stays set in a skipped stanza too, so its entries are checked like others instead
  // of being reported as outside a stanza.
  bool in_stanza = false, skipped = false;
  int stanzas = 0;
  b->by_class.assign(rsrc_class_ctrl_ptrs.size(), nullptr);
  std::vector<bool> seen_class(rsrc_class_ctrl_ptrs.size(), false);
  bool seen_other = false, seen_default = false;
  int line_no = 0;
  for (const std::string& raw : lines) {
    // Counted before blank and comment lines are dropped, so that messages give the line's
    // position in the file.
    ++line_no;
    // Only the first 1023 characters of a line count; the rest is dropped,
    // never read as a line of its own, where the tail of a comment could
    // become an entry that grants access.
    std::string line = clean_line(raw.substr(0, kMaxLine));
    if (line.empty()) continue;
    // The first column alone tells a stanza from an entry. Only the first word of a stanza line is
    // used.
    if (line[0] != ' ' && line[0] != '\t') {
      std::string name = words(line)[0];
      in_stanza = true;
      skipped = false;
      current = nullptr;
      bool* seen = nullptr;
      acl** slot = nullptr;
      std::uint16_t id = cdbi_get_class_id(name.c_str(), 0);
      if (name == "OTHER") {
        seen = &seen_other;
        slot = &b->other;
      } else if (name == "DEFAULT") {
        seen = &seen_default;
        slot = &b->dflt;
      } else if (id != kNoClass && id < seen_class.size()) {
        if (seen_class[id]) {
          acl_log_err(223, line_no);
          return 223;
        }
        seen_class[id] = true;
        slot = &b->by_class[id];
      } else {
        // A stanza of a class that is not installed: checked, not kept.
        skipped = true;
        // Leaves before the stanza is counted, and with `current` null.
        continue;
      }
      if (seen) {
        if (*seen) {
          acl_log_err(223, line_no);
          return 223;
        }
        *seen = true;
      }
      current = new_acl();
      b->all.push_back(current);
      *slot = current;
      ++stanzas;
      continue;
    }
    if (!in_stanza) {
      acl_log_err(220, line_no);
      return 220;
    }
    std::vector<std::string> w = words(line);
    // The permissions are optional. An entry without them has no bit set, and when it matches in
    // acl_check() it refuses every slot, which makes it a way to shut out one identity ahead of a
    // wider entry.
    if (w.size() < 2) {
      acl_log_err(221, line_no);
      return 221;
    }
    acl_entry e;
    std::string id = w[0];
    // The first colon ends the type, so an identity that contains a colon needs a prefix: unix:a:b
    // gives a:b. The prefixes unix and host both mean type 1, the same as no prefix; none gives
    // type 2.
    std::size_t colon = id.find(':');
    e.utype = 1;
    if (colon != std::string::npos) {
      std::string type = id.substr(0, colon);
      if (type == "none") e.utype = 2;
      else if (type != "unix" && type != "host") {
        acl_log_err(228, line_no);
        return 228;
      }
      id = id.substr(colon + 1);
    }
    // The types are bits: * is 3, both C (1) and R (2), so acl_check() can test an entry with one
    // mask.
    if (w[1] == "C") e.otype = 1;
    else if (w[1] == "R") e.otype = 2;
    else if (w[1] == "*") e.otype = 3;
    else {
      acl_log_err(225, line_no);
      return 225;
    }
    if (w.size() > 2) {
      for (char c : w[2]) {
        std::uint32_t bits = perm_bits(c);
        // A letter may not repeat bits already given: rw is accepted as 0x0FF, but rq is an error
        // because r includes q.
        if (!bits || (e.perms & bits)) {
          acl_log_err(226, line_no);
          return 226;
        }
        e.perms |= bits;
      }
    }
    // Placed after all checks, so that a mistake in the stanza of a class that is not installed
    // still rejects the file, and before `current` is used, which is null here.
    if (skipped) continue;
    // Must come before the flags are set, as they depend on the final text: a bare LOCALHOST
    // becomes the node's ID and, if that has no @, a host entry. Type 2 gets no flags, so none:*
    // matches only a mapped name that is literally *.
    e.identity = with_node_id(id);
    if (e.utype == 1) {
      if (e.identity == "*") e.flags |= ACLE_STAR;
      else if (e.identity.find('@') == std::string::npos) e.flags |= ACLE_HOST;
    }
    if (static_cast<int>(current->entries.size()) == current->max) {
      current->max += 16;
      current->entries.reserve(static_cast<std::size_t>(current->max));
    }
    current->entries.push_back(std::move(e));
  }
  // Only stanzas that were kept count: text that names nothing but classes not installed ends here
  // as well, and the ACLs in force stay.
  if (!stanzas) {
    acl_log_err(227, 0);
    return 227;
  }
  return 0;
}

}  // namespace

// Gives up one reference and deletes the list with the last one; null is accepted. The caller must
// not use the pointer afterwards.
void acl_free_acl(acl* a) {
  if (!a) return;
  if (--a->ref_count < 1) delete_acl(a);
}

// Mode 0 reads the ACL file; any other mode uses a reduced built-in set. Returns 0 once the new
// lists are in force, or 1 with the old ones unchanged.
int acl_refresh(int mode) {
  std::vector<std::string> lines;
  if (mode == 0) {
    std::string path = cdef_paths::acl_file();
    FILE* f = std::fopen(path.c_str(), "r");
    int err = f ? 0 : errno;
    // Only a file that does not exist leads on to the default file, and only if that is absent too
    // to the built-in text. Any other failure, such as a denied open, ends the refresh, so a file
    // that is present but unreadable is never replaced by other rules.
    if (!f && err == ENOENT) {
      path = cdef_paths::acl_default();
      f = std::fopen(path.c_str(), "r");
      err = f ? 0 : errno;
    }
    if (f) {
      tavd_trace(TRC_CONFIG, 0, 70, "acl: Using ACL file %s\n", path.c_str());
      char* buf = nullptr;
      std::size_t cap = 0;
      ssize_t n;
      errno = 0;
      while ((n = ::getline(&buf, &cap, f)) >= 0) lines.emplace_back(buf, static_cast<std::size_t>(n));
      // A read that fails part-way is not the end of the file: the lines not
      // read could hold the stanza of a class that would otherwise get OTHER's
      // rights, so the ACLs in force stay.
      const bool unread = std::ferror(f) != 0;
      // Taken before free() and fclose(), which may change errno. EIO stands in when the failed
      // read set no error; the value is used only if `unread` is true.
      err = errno ? errno : EIO;
      std::free(buf);
      std::fclose(f);
      if (unread) {
        acl_log_err(219, err);
        return 1;
      }
    } else if (err == ENOENT) {
      tavd_trace(TRC_CONFIG, 0, 71, "acl: Using built-in ACLs\n");
      lines.assign(std::begin(kBuiltIn), std::end(kBuiltIn));
    } else {
      acl_log_err(219, err);
      return 1;
    }
  } else {
    tavd_trace(TRC_CONFIG, 0, 72, "acl: Using error default ACLs\n");
    // Takes just the first two strings, the stanza and its root entry. The read access that the
    // full built-in set gives to the whole local host is left out.
    lines.assign(std::begin(kBuiltIn), std::begin(kBuiltIn) + 2);
  }
  Build b;
  if (parse(lines, &b) != 0) {
    b.free_all();
    return 1;
  }
  for (std::size_t id = 0; id < rsrc_class_ctrl_ptrs.size(); ++id) {
    rsrc_class_ctrl* c = rsrc_class_ctrl_ptrs[id];
    if (!c) continue;
    // The old reference can be dropped first because the new lists were all built in this call, so
    // none of them can be the one deleted here.
    acl_free_acl(c->class_acl);
    // If three classes have no stanza, all three point to the list of OTHER and its count becomes
    // 3. Without OTHER they get null, and only the default list applies to them.
    acl* a = b.by_class[id] ? b.by_class[id] : b.other;
    if (a) ++a->ref_count;
    c->class_acl = a;
  }
  acl_free_acl(default_acl);
  default_acl = b.dflt;
  if (default_acl) ++default_acl->ref_count;
  // ACLs no class took (OTHER unused, stanzas of classes that went) are freed.
  for (acl* a : b.all)
    if (a->ref_count == 0) delete_acl(a);
  acl_dump();
  return 0;
}

// Reads a record of a 20-byte header and a text area; the names are given as offsets into that
// area. Every length and offset is checked before use. When the result is false, `out` may be
// partly filled and must not be used.
bool acl_parse_identity(const std::uint8_t* r, std::uint32_t length, acl_identity* out) {
  // 21 is the header plus at least one byte of text. It also keeps length - 20 below from wrapping
  // around.
  if (!r || length < 21) return false;
  auto u32 = [r](std::uint32_t o) {
    std::uint32_t v;
    // Copied byte by byte because the record need not be aligned for a 32-bit read. The numbers
    // are taken in the machine's own byte order.
    std::memcpy(&v, r + o, 4);
    return v;
  };
  std::uint32_t rec_len = u32(0), host = u32(8), mapped = u32(12), area = u32(16);
  if (rec_len > length || area == 0 || area > length - 20) return false;
  const char* a = reinterpret_cast<const char*>(r + 20);
  auto text_at = [&](std::uint32_t o, std::string* s) {
    if (o >= area) return false;
    // The terminating zero must lie inside the area; a name that runs to its end without one makes
    // the record invalid.
    const void* nul = std::memchr(a + o, 0, area - o);
    if (!nul) return false;
    s->assign(a + o, static_cast<const char*>(nul));
    return true;
  };
  if (!text_at(0, &out->network)) return false;
  out->host.clear();
  out->mapped.clear();
  // Offset 0 is where the network name starts, so for the host and the mapped name it means absent
  // and leaves them empty.
  if (host && !text_at(host, &out->host)) return false;
  if (mapped && !text_at(mapped, &out->mapped)) return false;
  return true;
}

// Returns 0 when the command is permitted and 1 when it is refused. An identity record that cannot
// be parsed is refused before any list is searched.
int acl_check(cmd_trkng_blk* ctb, int) {
  if (!ctb->ctb_identity) {
    // Only the daemon's own commands go without an identity: a client's or a
    // peer's block that arrived without one would otherwise pass every ACL
    // with root's power.
    bool own = !(ctb->ctb_flags & CTB_FROM_CLIENT) && ctb->ctb_origin == -1;
    return own ? 0 : 1;
  }
  acl_identity who;
  if (!acl_parse_identity(ctb->ctb_identity, ctb->ctb_identity_len, &who)) return 1;
  std::uint8_t wanted = (ctb->ctb_flags & CTB_CLASS) ? 1 : 2;
  const rsrc_class_ctrl* c = cdbi_class(ctb->ctb_class);
  const acl* lists[2] = {c ? c->class_acl : nullptr, default_acl};
  // The first pass compares type 1 entries in both lists, the second type 2 entries with the
  // mapped name. A type 1 match in the default list therefore wins over a type 2 match in the
  // class's own list.
  for (int pass = 1; pass <= 2; ++pass) {
    if (pass == 2 && who.mapped.empty()) break;
    for (const acl* a : lists) {
      if (!a) continue;
      for (const acl_entry& e : a->entries) {
        if (!(e.otype & wanted) || e.utype != pass) continue;
        bool match;
        if (pass == 2) match = e.identity == who.mapped;
        else if (e.flags & ACLE_STAR) match = who.network != "UNAUTHENT";
        else if (e.flags & ACLE_HOST) match = !who.host.empty() && e.identity == who.host;
        else match = e.identity == who.network;
        if (!match) continue;
        // The first matching entry settles the whole command: a single slot it does not cover
        // refuses everything, and later entries are not tried. If a slot needs 0x004, an entry
        // with r (0x00F) passes and one with only w (0x0F0) does not.
        for (int i = 0; i < ctb->ctb_nslots; ++i) {
          std::uint32_t need = acl_required_perms ? acl_required_perms(ctb, i) : 0xFFFFFFFF;
          if (!(need & e.perms)) return 1;
        }
        return 0;
      }
    }
  }
  // No entry matched in either pass, so the command is refused; access has to be granted
  // explicitly.
  return 1;
}

void acl_dump() {
  if (!traced(TRC_CONFIG, 1)) return;
  auto dump_acle = [](const acl* a) {
    if (!a) return;
    // The address is cut to 32 bits to fit the format. It serves to recognise a shared list:
    // classes that use OTHER normally show the same value, with a ref_count above 1.
    tavd_trace(TRC_CONFIG, 1, 73, "    \taclcp=0x%08x ref_count=%d count=%d max=%d\n",
               static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(a)), a->ref_count,
               static_cast<int>(a->entries.size()), a->max);
    for (const acl_entry& e : a->entries)
      tavd_trace(TRC_CONFIG, 1, 74, "    \t\tperms=0x%08x otype=0x%02x utype=0x%02x flags=0x%02x user=%s\n", e.perms,
                 e.otype, e.utype, e.flags, e.identity.c_str());
  };
  for (const rsrc_class_ctrl* c : sorted_rsrc_class_ctrl_ptrs) {
    tavd_trace(TRC_CONFIG, 1, 75, "acl: ACLs for class %s\n", c->def.name.c_str());
    dump_acle(c->class_acl);
  }
  tavd_trace(TRC_CONFIG, 1, 76, "acl: Default ACL\n");
  dump_acle(default_acl);
}
