// The line grammar of the identity map files (see idm_mapfiles.h).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

constexpr int kMaxEntries = 1 << 24;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::size_t span(const char* s, const char* stops) { return std::strcspn(s, stops); }

char* copy(const char* s, std::size_t n) {
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

int add_entry(const char* id, std::size_t idlen, const char* map, std::size_t maplen, int* count,
              idm_mapentry_s** list) {
  int rc = idm__alloc_entries(*count, list);
  if (rc) return rc;
  idm_mapentry_s& e = (*list)[*count];
  e.identity = copy(id, idlen);
  if (!e.identity) return idm::fail(idm::kInternal, idm::kMsgEntryMemory, "idm__read_mapfile_entries", static_cast<int>(idlen + 1));
  if (map) {
    e.mapping = copy(map, maplen);
    if (!e.mapping) {
      std::free(e.identity);
      e.identity = nullptr;
      return idm::fail(idm::kInternal, idm::kMsgEntryMemory, "idm__read_mapfile_entries", static_cast<int>(maplen + 1));
    }
  }
  e.denial = map ? 0 : 1;
  e.read_time = static_cast<std::uint32_t>(std::time(nullptr));
  e.rule_index = 0;
  ++*count;
  idm__trace_fmt(IDM_TRACE_DIAG, 1, "%s: %s%s%s", map ? "Affirmative mapping" : "Denial of mapping", e.identity,
                 map ? " -> " : "", map ? e.mapping : "");
  return 0;
}

}  // namespace

static int idm__alloc_entries_body(int count, idm_mapentry_s** list) {
  if (count < 0 || !list) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__alloc_entries", count < 0 ? 1 : 2);
  if (count % 10 != 0) return 0;
  std::size_t size = (static_cast<std::size_t>(count) + 10) * sizeof(idm_mapentry_s);
  void* p = count >= kMaxEntries ? nullptr : std::realloc(*list, size);
  if (!p) return idm::fail(idm::kNoMemory, idm::kMsgEntryMemory, "idm_alloc_entries", static_cast<int>(size));
  *list = static_cast<idm_mapentry_s*>(p);
  std::memset(*list + count, 0, 10 * sizeof(idm_mapentry_s));
  return 0;
}

int idm__alloc_entries(int count, idm_mapentry_s** list) {
  IdmRoutineTrace trace("idm__alloc_entries", "count=%d list=%p", count, static_cast<void*>(list));
  return trace.end(idm__alloc_entries_body(count, list));
}

void idm__native_release_entry_list(int count, idm_mapentry_s* list) {
  IdmRoutineTrace trace("idm__native_release_entry_list", "count=%d list=%p", count, static_cast<void*>(list));
  if (count <= 0 || !list) return;
  for (int i = 0; i < count; ++i) {
    if (list[i].identity) {
      explicit_bzero(list[i].identity, std::strlen(list[i].identity));
      std::free(list[i].identity);
    }
    if (list[i].mapping) {
      explicit_bzero(list[i].mapping, std::strlen(list[i].mapping));
      std::free(list[i].mapping);
    }
  }
  std::free(list);
}

void idm__thread_cleanup_entries(void* list) {
  auto* p = static_cast<idm_entry_list_s*>(list);
  if (!p) return;
  idm__native_release_entry_list(p->count, p->list);
  p->count = 0;
  p->list = nullptr;
}

static int idm__test_entry_mech_body(const char* mnemonic, const char* line) {
  if (!mnemonic || !line || !*mnemonic) return 1;
  while (blank(*line)) ++line;
  std::size_t n = std::strlen(mnemonic);
  const char* colon = std::strchr(line, ':');
  return colon && static_cast<std::size_t>(colon - line) == n && std::strncmp(line, mnemonic, n) == 0 ? 0 : 1;
}

int idm__test_entry_mech(const char* mnemonic, const char* line) {
  IdmRoutineTrace trace("idm__test_entry_mech", "mnemonic=%s line=%p", mnemonic ? mnemonic : "<null>", static_cast<const void*>(line));
  return trace.end(idm__test_entry_mech_body(mnemonic, line));
}

static int idm__read_mapfile_entries_body(const char* line, int* count, idm_mapentry_s** list) {
  if (!line || !*line) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__parse_mapfile", 1);
  if (!count || *count < 0) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__parse_mapfile", 2);
  if (!list || (*count == 0 && *list)) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__parse_mapfile", 3);
  const char* s = line;
  while (blank(*s)) ++s;
  if (!*s) return 0;
  if (*s == '!') {
    if (std::strchr(s, '=')) return 0;
    ++s;
    while (*s == ' ') ++s;
    std::size_t n = span(s, " \t=");
    // A tab after the '!' leaves no identity: the entry would name no one
    // (its rule could never be checked), so the line is ignored as one with
    // nothing after the '!'.
    if (n == 0) return 0;
    return add_entry(s, n, nullptr, 0, count, list);
  }
  const char* eq = std::strchr(s, '=');
  if (!eq || !eq[1] || eq == s) return 0;
  std::size_t idlen = span(s, " \t=");
  const char* m = eq + 1;
  while (blank(*m)) ++m;
  if (!*m) return 0;
  return add_entry(s, idlen, m, span(m, " \t"), count, list);
}

int idm__read_mapfile_entries(const char* line, int* count, idm_mapentry_s** list) {
  IdmRoutineTrace trace("idm__read_mapfile_entries", "line=%p count=%p list=%p", static_cast<const void*>(line), static_cast<void*>(count), static_cast<void*>(list));
  return trace.end(idm__read_mapfile_entries_body(line, count, list));
}

static int idm__parse_mapfile_body(const char* mnemonic, const char* name, FILE* stream, int* count, idm_mapentry_s** list) {
  const void* args[5] = {mnemonic && *mnemonic ? mnemonic : nullptr, name && *name ? name : nullptr, stream,
                         count && *count >= 0 ? count : nullptr, list};
  for (int i = 0; i < 5; ++i)
    if (!args[i]) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__parse_mapfile", i + 1);
  const std::size_t mlen = std::strlen(mnemonic);
  // A line is read whole, however long. Read in pieces of 1023 characters,
  // each piece taken as a line of its own, the tail of a long comment or of
  // the text after an entry would be parsed as an entry nobody wrote (a
  // mapping to root among them); refusing the file instead would stop every
  // mapping while the one line is there.
  std::string line;
  int lineno = 0;
  for (;;) {
    line.clear();
    bool any = false;
    int c;
    while ((c = getc(stream)) != EOF) {
      any = true;
      if (c == '\n') break;
      try {
        line.push_back(static_cast<char>(c));
      } catch (const std::bad_alloc&) {
        return idm::fail(idm::kInternal, idm::kMsgEntryMemory, "idm__parse_mapfile", static_cast<int>(line.size() + 1));
      }
    }
    if (ferror(stream)) return idm::fail(idm::kFileGone, idm::kMsgNoStream, name, fileno(stream), errno);
    if (!any) break;
    ++lineno;
    char* buf = line.data();  // a NUL inside the line ends its text
    idm__trace_fmt(IDM_TRACE_DIAG, 8, "%s:%d: %s", name, lineno, buf);
    char* p = buf;
    if (char* hash = std::strchr(p, '#')) *hash = '\0';
    while (blank(*p)) ++p;
    if (!*p || idm__test_entry_mech(mnemonic, p) != 0) {
      idm__trace_fmt(IDM_TRACE_DIAG, 8, "%s:%d skipped", name, lineno);
      continue;
    }
    p += mlen + 1;
    while (blank(*p)) ++p;
    if (!*p) continue;
    if (int rc = idm__read_mapfile_entries(p, count, list)) return rc;
  }
  return 0;
}

int idm__parse_mapfile(const char* mnemonic, const char* name, FILE* stream, int* count, idm_mapentry_s** list) {
  IdmRoutineTrace trace("idm__parse_mapfile", "mnemonic=%s name=%s stream=%p", mnemonic ? mnemonic : "<null>", name ? name : "<null>", static_cast<void*>(stream));
  return trace.end(idm__parse_mapfile_body(mnemonic, name, stream, count, list));
}
