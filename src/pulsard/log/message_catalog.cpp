/*
 * Serves message texts from a cache that holds, for each number, the catalog's text if its
 * conversions fit the built-in one, else the built-in text. The first valid lookup opens the
 * default catalog and fills the cache; a later switch builds a new generation and keeps the old
 * ones, so pointers already handed out stay good. One mutex guards the catalog, its name and the
 * cache. It is not recursive: helpers ending in _locked expect it held, and accessors may be
 * called only without it. The remaining functions give per-message properties and print a
 * diagnostic comparing both sets of texts.
 */
#include "pulsard/log/message_catalog.h"

#include <clocale>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/catalog/catalog.h"

namespace {

std::mutex g_mutex;
kz_catd_t g_catd = KZ_CATD_NONE;
std::string g_catname;
// True once a catalog was named or the default was tried; it keeps open_default_locked from
// replacing a catalog chosen by name before the first lookup.
bool g_named = false;

// One generation of cached texts per catalog switch; older generations stay alive so
// that texts handed out earlier remain valid.
struct text_cache {
  std::vector<std::string> texts;  // index = message number
  std::vector<bool> from_catalog;
};
// Grows by one full set of texts at each refill and is never trimmed; g_cache points to the
// newest.
std::list<std::unique_ptr<text_cache>> g_generations;
text_cache* g_cache = nullptr;

char g_bad_index[128];  // shared by both accessors, as their callers expect

// Argument type classes of printf conversions.
enum class arg_kind { kInt, kLong, kLongLong, kDouble, kString, kPointer, kBad };

// The argument kinds a format consumes, by argument number (1-based in the map);
// false for a format that cannot be judged safe (%n, an unknown conversion, a
// positional width, mixed positional and sequential conversions).
bool format_kinds(const char* f, std::map<int, arg_kind>& kinds) {
  // Numbers the arguments of conversions without "n$", stars included. "%1$s[%2$ld]" and "%s[%ld]"
  // both give 1 string, 2 long, so the two styles can be compared.
  int sequential = 0;
  bool positional = false, plain = false;
  for (const char* p = f; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == '\0') return false;
    int argno = 0;
    // Digits after '%' may be an argument number or a width; only a following '$' tells, so q
    // reads ahead and p stays put.
    const char* q = p;
    while (*q >= '0' && *q <= '9') argno = argno * 10 + (*q++ - '0');
    if (*q == '$' && argno > 0) {
      positional = true;
      p = q + 1;
    } else {
      // In "%5d" the digits were a width: argno is dropped, and p still stands before them for
      // star() to skip.
      plain = true;
      argno = 0;
    }
    while (std::strchr("-+ #0'", *p) && *p) ++p;
    // Reads a width or a precision. A '*' takes an int argument of its own ahead of the value, so
    // "%*ld" gives 1 int, 2 long.
    auto star = [&]() -> bool {
      if (*p != '*') {
        while (*p >= '0' && *p <= '9') ++p;
        return true;
      }
      if (positional) return false;  // "*m$" forms are not accepted
      kinds[++sequential] = arg_kind::kInt;
      ++p;
      return true;
    };
    if (!star()) return false;
    if (*p == '.') {
      ++p;
      if (!star()) return false;
    }
    // 'h' changes nothing, because short and char arguments are promoted to int. "%zu" falls in
    // the same class as "%lu", but "%ld" and "%lld" stay apart even where both have 64 bits.
    int longs = 0;
    bool dbl_long = false;
    for (;;) {
      if (*p == 'h') {
        ++p;
      } else if (*p == 'l') {
        ++longs;
        ++p;
      } else if (*p == 'q' || *p == 'j') {
        longs = 2;
        ++p;
      } else if (*p == 'z' || *p == 't') {
        longs = 1;
        ++p;
      } else if (*p == 'L') {
        dbl_long = true;
        ++p;
      } else {
        break;
      }
    }
    arg_kind k;
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        // Signedness is not told apart: "%d", "%u" and "%x" may replace one another.
        k = longs >= 2 ? arg_kind::kLongLong : longs == 1 ? arg_kind::kLong : arg_kind::kInt;
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (dbl_long) return false;
        k = arg_kind::kDouble;
        break;
      case 's':
        k = arg_kind::kString;
        break;
      case 'p':
        k = arg_kind::kPointer;
        break;
      default:
        return false;  // %n and anything unknown
    }
    if (argno == 0) argno = ++sequential;
    if (argno > 64) return false;
    // An argument may be used twice if both uses agree: "%1$s %1$s" passes, "%1$s %1$d" does not.
    auto it = kinds.find(argno);
    if (it != kinds.end() && it->second != k) return false;
    kinds[argno] = k;
  }
  return !(positional && plain);
}

void fill_cache_locked() {
  auto c = std::make_unique<text_cache>();
  c->texts.resize(kPulsarMessageCount + 1);
  c->from_catalog.assign(kPulsarMessageCount + 1, false);
  for (int n = 1; n <= kPulsarMessageCount; ++n) {
    const char* d = pulsar_daemon_default_texts[n];
    // The null default makes a missing catalog text recognizable, so that from_catalog stays false
    // for it.
    const char* t = g_catd != KZ_CATD_NONE ? kz_catgets(g_catd, kPulsarCatalogSet, n, nullptr) : nullptr;
    if (t != nullptr && pulsar_format_compatible(d, t)) {
      c->texts[n] = t;
      c->from_catalog[n] = true;
    } else {
      c->texts[n] = d;
    }
  }
  // The raw pointer stays good after the move, which passes on ownership but leaves the object
  // where it is.
  g_cache = c.get();
  g_generations.push_back(std::move(c));
}

// g_named is set even if the open fails, so a missing catalog is not looked for again at later
// lookups.
void open_default_locked() {
  if (g_named) return;
  g_named = true;
  std::string loc = kz::catalog::message_locale(0);
  g_catd = kz_catopen_locale(loc.c_str(), kPulsarCatalogName);
  g_catname = kPulsarCatalogName;
}

}  // namespace

// Not symmetric: translated may reorder or leave out arguments but not add any. "%2$ld: %1$s" fits
// "%1$s[%2$ld]", whereas "%1$s %3$s" does not, as argument 3 has no known type.
bool pulsar_format_compatible(const char* dflt, const char* translated) {
  if (dflt == nullptr || translated == nullptr) return false;
  std::map<int, arg_kind> d, t;
  if (!format_kinds(dflt, d) || !format_kinds(translated, t)) return false;
  for (const auto& [argno, kind] : t) {
    auto it = d.find(argno);
    if (it == d.end() || it->second != kind) return false;
  }
  return true;
}

const char* getmsg_pulsar_daemon(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (n < 1 || n > kPulsarMessageCount) {
    std::snprintf(g_bad_index, sizeof g_bad_index,
                  "getmsg_pulsar_daemon: Bad msg index(%d) for msg cat pulsar set daemon.", n);
    return g_bad_index;
  }
  if (g_cache == nullptr) {
    open_default_locked();
    fill_cache_locked();
  }
  return g_cache->texts[n].c_str();
}

// Takes the lock only for the shared error buffer; the built-in table is just read.
const char* getmsg_pulsar_daemon_def(int n) {
  if (n < 1 || n > kPulsarMessageCount) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::snprintf(g_bad_index, sizeof g_bad_index,
                  "getmsg_pulsar_daemon_def: Bad msg index(%d) for default message.\n", n);
    return g_bad_index;
  }
  return pulsar_daemon_default_texts[n];
}

const char* getmsg_pulsar_daemon_catfile(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (name != nullptr) {
    const char* file = *name ? name : kPulsarCatalogName;
    std::string loc = kz::catalog::message_locale(0);
    // The new catalog is opened before the old one is closed, so a failed open leaves the current
    // texts in force.
    kz_catd_t d = kz_catopen_locale(loc.c_str(), file);
    if (d != KZ_CATD_NONE) {
      if (g_catd != KZ_CATD_NONE) kz_catclose(g_catd);
      g_catd = d;
      g_catname = file;
      g_named = true;
      // Without a cache there is nothing to refresh: the first lookup will fill it from this
      // catalog.
      if (g_cache != nullptr) fill_cache_locked();
    } else if (!g_named) {
      // Nothing opened: the built-in texts stay in force under that name.
      g_catname = file;
      g_named = true;
    }
  }
  return g_named ? g_catname.c_str() : nullptr;
}

void pulsar_catalog_use_builtin() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_catd != KZ_CATD_NONE) kz_catclose(g_catd);
  g_catd = KZ_CATD_NONE;
  g_named = false;
  g_catname.clear();
  // Once a cache exists, lookups no longer try the default catalog, so the built-in texts stay
  // until getmsg_pulsar_daemon_catfile opens one.
  if (g_cache != nullptr) fill_cache_locked();
}

bool pulsar_catalog_is_open() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_catd != KZ_CATD_NONE;
}

bool pulsar_catalog_has_text(int n) {
  (void)getmsg_pulsar_daemon(1);
  // Locked only after the lookup above, which takes the mutex itself and makes sure g_cache is not
  // null.
  std::lock_guard<std::mutex> lock(g_mutex);
  return n >= 1 && n <= kPulsarMessageCount && g_cache->from_catalog[n];
}

std::string pulsar_message_locale() { return kz::catalog::message_locale(0); }

int lines_of_msg(int n) {
  switch (n) {
    case 610: case 611: case 616: case 642: case 643: case 924:
      return 0;
    case 626: case 696: case 807:
      return 2;
    case 687:
      return 18;
    case 922:
      return 6;
    default:
      return 1;
  }
}

// Not the same set as the messages of 0 lines: 612 and 810 go without a time stamp yet count one
// line, and 924 counts none yet has a stamp.
bool need_timestamp_in_message(int n) {
  switch (n) {
    case 610: case 611: case 612: case 616: case 642: case 643: case 810:
      return false;
    default:
      return true;
  }
}

bool need_info_message_in_user_log(int n) { return n == 602 || n == 687; }

// Counts line feeds, not lines: "a\nb" gives 1, and null gives 0.
int number_of_lines_in_message(const char* text) {
  int lines = 0;
  for (const char* p = text; p && *p; ++p)
    if (*p == '\n') ++lines;
  return lines;
}

// Holds no lock of its own, since each accessor it calls takes the mutex.
void getmsg_pulsar_daemon_diag(int func, std::FILE* out) {
  if (out == nullptr) return;
  std::fprintf(out, "Message Catalog Diagnostic starts here =====>\n");
  (void)getmsg_pulsar_daemon(1);
  if (func & 8) {
    const char* nls = std::getenv("KZ_NLSPATH");
    std::fprintf(out, "Env Var NLSPATH = %s\n", nls ? nls : "(Undefined)");
    std::fprintf(out, "Locale = COLLA CTYPE MONET NUMER TIME  MESSA\n");
    const char* all = std::setlocale(LC_ALL, nullptr);
    std::fprintf(out, "         %s\n", all ? all : "C");
    const char* cf = getmsg_pulsar_daemon_catfile(nullptr);
    std::fprintf(out, "Current msg cat file = %s\n", cf ? cf : kPulsarCatalogName);
    if (!pulsar_catalog_is_open())
      std::fprintf(out, "Message file open fail. Use default messages.\n");
    else if (!pulsar_catalog_has_text(1))
      std::fprintf(out, "There is no message defined in message file\n");
    else
      std::fprintf(out, "Both code and message file are working\n");
    // When the catalog supplies no text of its own, both accessors return the built-in one, so
    // "match" is printed then too.
    for (int n : {501, 502}) {
      const char* d = getmsg_pulsar_daemon_def(n);
      const char* c = getmsg_pulsar_daemon(n);
      const char* what = n == 501 ? "Message catalog versions" : "Developer message version IDs";
      if (std::strcmp(d, c) == 0)
        std::fprintf(out, "%s match\n    Both version=%s\n", what, d);
      else
        std::fprintf(out, "%s not match\n    Code version=%s\n    File version=%s\n", what, d, c);
    }
  }
  int mismatches = 0, in_file = 0;
  for (int n = 1; n <= kPulsarMessageCount; ++n) {
    const char* d = getmsg_pulsar_daemon_def(n);
    // False also for a catalog text refused for its conversions, which is then listed as "(NULL)"
    // and left out of in_file; hence "At least" in the total.
    bool has = pulsar_catalog_has_text(n);
    const char* c = getmsg_pulsar_daemon(n);
    if (has) ++in_file;
    const char* dn = std::strstr(d, "2523-");
    const char* cn = has ? std::strstr(c, "2523-") : nullptr;
    if (func & 3) std::fprintf(out, "\n");
    if (func & 1) std::fprintf(out, "[%d%c]=%s", n, dn ? 'E' : 'I', d);
    if (func & 2) {
      if (has)
        std::fprintf(out, "(%d%c)=%s", n, cn ? 'E' : 'I', c);
      else
        std::fprintf(out, "(%d%c)=%s", n, 'I', "(NULL)\n");
    }
    if (func & 4) {
      if (cn && !dn) {
        std::fprintf(out, "No default message number for translated message:\n %s\n", c);
        ++mismatches;
      } else if (dn && has && !cn) {
        std::fprintf(out, "No translated message number for default message:\n %s\n", d);
        ++mismatches;
      } else if (dn && cn && std::strncmp(dn, cn, 9) != 0) {
        // Nine characters cover "2523-" and the four after it; the precision keeps the rest of the
        // text out of the line.
        std::fprintf(out, "Messages have mis-matched msg number E:%*.9s T:%*.9s\n", 9, dn, 9, cn);
        ++mismatches;
      }
    }
  }
  // 13 is bits 1, 4 and 8, and 14 below is bits 2, 4 and 8: func 1 prints only the code total,
  // func 2 only the file total, func 4 both.
  if (func & 13) std::fprintf(out, "Total %d messages defined in code\n", kPulsarMessageCount);
  if (func & 14) std::fprintf(out, "At least %d messages defined in message file\n", in_file);
  if (func & 4) std::fprintf(out, "Total %d mis-match messages found\n", mismatches);
  std::fprintf(out, "<===== Message Catalog Diagnostic End here\n\n");
  std::fflush(out);
}
