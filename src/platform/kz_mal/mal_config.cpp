#include "platform/kz_mal/mal_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_trace.h"
#include "platform/kz_cu/cu_file.h"

using namespace mal;

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int invalid() { return fail(kConfig, kMsgConfig); }

// The field at *p up to the next blank or tab; it must be followed by one
// (required) or may end the line. Moves *p past the blanks after it.
bool field(char** p, bool required, char** start) {
  *start = *p;
  while (**p && !blank(**p)) ++*p;
  if (*p == *start) return false;
  if (!**p) return !required;
  **p = '\0';
  ++*p;
  while (blank(**p)) ++*p;
  return true;
}

bool number(const char* s, std::uint32_t* out) {
  if (!std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, 0);
  if (errno || *end || v > 0xffffffffull) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

char* copy(const char* s) {
  std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

}  // namespace

const char* sec__choose_config_path(void) {
  const char* env = std::getenv("KZ_SEC_CONFIG");
  if (env) return env;
  struct stat st;
  if (stat("/var/kz/cfg/dizur.cfg", &st) == 0) return "/var/kz/cfg/dizur.cfg";
  return "/usr/sbin/norq/cfg/dizur.cfg";
}

int sec__check_cfg_file(std::time_t* mtime, off_t* size) {
  struct stat st;
  if (!SEC_STATE.cfg_path || stat(SEC_STATE.cfg_path, &st) != 0) return invalid();
  if (mtime) *mtime = st.st_mtime;
  if (size) *size = st.st_size;
  return 0;
}

int sec__get_config_rec(char** cursor, char** next) {
  *next = nullptr;
  char* p = *cursor;
  while (*p && space(*p)) ++p;
  if (*p != '#' && !std::isalnum(static_cast<unsigned char>(*p))) {
    *cursor = nullptr;
    return invalid();
  }
  *cursor = p;
  char* nl = std::strchr(p, '\n');
  if (!nl) return 0;
  *nl = '\0';
  char* q = nl + 1;
  while (*q && space(*q)) ++q;
  if (*q) *next = q;
  return 0;
}

int sec__parse_config_rec(char* line, sec_config_rec_s** rec) {
  *rec = nullptr;
  if (line[0] == '#') return 0;
  auto* r = static_cast<sec_config_rec_s*>(std::calloc(1, sizeof(sec_config_rec_s)));
  if (!r) return fail(kNoMemory, kMsgNoMemory);
  char* p = line;
  char *prio, *mnem, *code, *path, *opts;
  if (!field(&p, true, &prio) || !number(prio, &r->priority) || !field(&p, true, &mnem) ||
      !std::isalpha(static_cast<unsigned char>(mnem[0])) || !field(&p, true, &code) || !number(code, &r->code) ||
      !field(&p, true, &path)) {
    std::free(r);
    return invalid();
  }
  if (*p) {
    field(&p, false, &opts);
    for (const char* o = opts; *o; ++o) {
      if (*o == 'I' || *o == 'i') r->options |= SEC_CFG_OPT_I;
      if (*o == 'U' || *o == 'u') r->options |= SEC_CFG_OPT_U;
    }
  }
  r->mnemonic = copy(mnem);
  r->path = r->mnemonic ? copy(path) : nullptr;
  if (!r->path) {
    std::free(r->mnemonic);
    std::free(r);
    return fail(kNoMemory, kMsgNoMemory);
  }
  *rec = r;
  return 0;
}

void sec__free_config_recs(sec_config_rec_s* list) {
  while (list) {
    sec_config_rec_s* next = list->next;
    std::free(list->mnemonic);
    std::free(list->path);
    std::free(list);
    list = next;
  }
}

int sec__parse_config_text(char* text, std::size_t size, sec_config_rec_s** list, int* count) {
  *list = nullptr;
  *count = 0;
  // A NUL would end the text where the walk stops reading, and the records
  // after it would be dropped without a word: a damaged file read as a
  // shorter valid one. It is invalid instead.
  if (std::memchr(text, '\0', size)) return invalid();
  sec_config_rec_s *head = nullptr, *tail = nullptr;
  int n = 0;
  char* cursor = text;
  int rc = 0;
  while (cursor) {
    char* next = nullptr;
    if ((rc = sec__get_config_rec(&cursor, &next))) break;
    sec_config_rec_s* r = nullptr;
    if ((rc = sec__parse_config_rec(cursor, &r))) break;
    cursor = next;
    if (!r) continue;
    for (sec_config_rec_s* o = head; o; o = o->next) {
      if (o->code == r->code || std::strcmp(o->mnemonic, r->mnemonic) == 0) {
        rc = fail(kConfig, kMsgSameMech, r->mnemonic, r->code, o->mnemonic, o->code);
      } else if (o->priority == r->priority) {
        rc = fail(kConfig, kMsgSamePriority, r->mnemonic, r->code, o->mnemonic, o->code, r->priority);
      }
      if (rc) break;
    }
    if (rc) {
      sec__free_config_recs(r);
      break;
    }
    r->prev = tail;
    (tail ? tail->next : head) = r;
    tail = r;
    ++n;
  }
  if (rc) {
    sec__free_config_recs(head);
    return rc;
  }
  *list = head;
  *count = n;
  return 0;
}

int sec__read_config_file(int /*size*/, sec_config_rec_s** list, int* count) {
  *list = nullptr;
  *count = 0;
  struct stat st;
  int fd = SEC_STATE.cfg_path ? cu_open_regular_1(SEC_STATE.cfg_path, O_RDONLY | O_CLOEXEC, &st) : -1;
  if (fd < 0) return invalid();
  // The whole file, of the size it has: one too large to hold fails the
  // allocation (message 4), as any file of the size it names.
  std::size_t size = static_cast<std::size_t>(st.st_size);
  char* text = static_cast<char*>(std::calloc(1, size + 1));
  if (!text) {
    close(fd);
    return fail(kNoMemory, kMsgNoMemory);
  }
  std::size_t got = 0;
  while (got < size) {
    ssize_t r = read(fd, text + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  int rc = got == size ? sec__parse_config_text(text, size, list, count) : invalid();
  std::free(text);
  sec__trace_fmt(SEC_TRACE_INFO, 2, "configuration %s read: %d records, rc %d", SEC_STATE.cfg_path, *count, rc);
  return rc;
}
