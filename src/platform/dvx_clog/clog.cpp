/*
 * Appends cluster log records to one file per LPP id on behalf of numbered handles. clog_init puts
 * an Env into a table guarded by g_mu, and later calls look it up there by its number. The
 * clog_rec forms build the message text and meet in record, which checks the type, fills a Record,
 * encodes it as one line and passes it to append. append writes the line under a lock on the file
 * itself, so separate processes take turns too. fail sets the thread's error object and, when it
 * is given an Env, keeps a copy there for clog_get_error.
 */
#include "platform/dvx_clog/clog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dvx_clog/clog_record.h"
#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/printf_conversions.h"
#include "platform/kz_tr/tr.h"

namespace {

constexpr const char* kCatalog = "kzclog.cat";
constexpr const char* kComponent = "_CLG";
constexpr const char* kDefaultDir = "/var/log/dvx/clog";
constexpr long long kDefaultMaxSize = 4194304, kMinMaxSize = 65536;
constexpr int kTraceLevel = 8;
constexpr std::size_t kMaxName = 64, kMaxPath = 4096;

// Held through shared_ptr, so a call already under way keeps its Env when clog_fini takes the
// handle out of the table.
struct Env {
  std::mutex mu;
  std::string component, lpp, catalog;
  int set = 0;
  bool errlog = false;
  int template_id = 0;
  std::string detail_file;
  int flag = 0;
  // Owned by the Env: fail releases the old object when it stores a new one, and the destructor
  // releases the last.
  cu_error_t* last = nullptr;
  ~Env() { cu_rel_error_1(last); }
};

// Guards g_envs and g_next. find lets go of it before its caller locks an Env's mu, so the two are
// never held together and need no order between them.
std::mutex g_mu;
std::map<clog_env_t, std::shared_ptr<Env>> g_envs;
clog_env_t g_next = 1;

// Indexed by kErrors and kInfo, which are also the ids in the category table given at
// registration.
unsigned char g_levels[2];
enum { kErrors = 0, kInfo = 1 };

void trace_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const tr_category_t cats[] = {{kErrors, "Errors", 1, 1}, {kInfo, "Info", 1, 0}};
    // The caller's error object is put aside and set again afterwards, so tracing set-up leaves no
    // mark on what the thread sees from cu_get_error_1.
    cu_error_t* saved = nullptr;
    cu_get_error_1(&saved);
    tr_register_component_1(kComponent, g_levels, cats, 2);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
  });
}

// The level test comes first, so the arguments are not evaluated while tracing is below level 8.
// The do/while wrapper makes the macro a single statement, as the unbraced if in record needs.
#define CLOG_TRACE(...)                                                            \
  do {                                                                             \
    if (g_levels[kInfo] >= kTraceLevel) tr_record_fmt_string_1(kComponent, 1, __VA_ARGS__); \
  } while (0)

std::shared_ptr<Env> find(clog_env_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_envs.find(h);
  return it == g_envs.end() ? nullptr : it->second;
}

// Records the error for the thread and, with a handle, as the handle's last one.
int fail(Env* env, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The message is formatted here, cut at 1023 characters, and handed on as the insert of "%1$s". A
// percent sign in a path or id is thus never read as a conversion. Returning the code lets callers
// write "return fail(...)".
int fail(Env* env, int code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[1024];
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  cu_set_error_1(code, nullptr, kCatalog, 1, code, "%1$s", text);
  if (env) {
    cu_error_t* copy = nullptr;
    // The previous error is released only once a new copy is in hand; if none can be had, last
    // stays as it was.
    if (cu_get_error_1(&copy) == 0) {
      cu_rel_error_1(env->last);
      env->last = copy;
    }
  }
  if (g_levels[kErrors] >= 1) tr_record_fmt_string_1(kComponent, 2, "error %d: %s", code, text);
  return code;
}

// These names become parts of a path, so a slash is not in the accepted set and a leading dot is
// refused, which rules out "..". strnlen looks at no more than 65 bytes, however long the input
// is.
bool plain_name(const char* s) {
  if (!s || !*s || s[0] == '.') return false;
  std::size_t n = strnlen(s, kMaxName + 1);
  if (n > kMaxName) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '@' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string log_dir() {
  const char* v = std::getenv("KZ_CLOG_DIR");
  return v && *v ? v : kDefaultDir;
}

long long max_size() {
  const char* v = std::getenv("KZ_CLOG_MAX_SIZE");
  // atoll gives 0 for text that is not a number, and the lower bound then lifts it: "abc" and
  // "1000" both end as 65536.
  long long n = v && *v ? std::atoll(v) : kDefaultMaxSize;
  return n < kMinMaxSize ? kMinMaxSize : n;
}

// Makes each prefix in turn: for "/var/log" the empty part before the first slash is skipped, then
// "/var" and "/var/log" are tried. EEXIST counts as success, which also covers another process
// making the same directory at the same moment.
bool make_dirs(const std::string& dir) {
  std::string sofar;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t slash = dir.find('/', pos);
    sofar = dir.substr(0, slash == std::string::npos ? dir.size() : slash);
    if (!sofar.empty() && ::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return true;
}

std::string now_text() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char buf[64];
  // Nanoseconds are cut to microseconds, so 123456789 prints as ".123456".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000);
  return buf;
}

// Appends one line under the file's lock, starting a new file when it is full.
int append(Env* env, const std::string& line) {
  std::string dir = log_dir();
  if (!make_dirs(dir)) return fail(env, CLOG_E_FILE, "The cluster log directory %s cannot be made: %s", dir.c_str(), std::strerror(errno));
  std::string path = dir + "/" + env->lpp + ".log";
  // Each pass opens the path afresh, because after a rename the old descriptor still points at the
  // renamed file. Four passes bound the work when the path keeps changing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd;
    // O_APPEND puts the write at the current end of the file, and O_NOFOLLOW refuses a symbolic
    // link as the log file's last path component.
    do fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(env, CLOG_E_FILE, "The cluster log %s cannot be opened: %s", path.c_str(), std::strerror(errno));
    int r;
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    struct stat held{}, named{};
    if (r != 0 || ::fstat(fd, &held) != 0) {
      // close may change errno, so it is saved for the message first.
      int e = errno;
      ::close(fd);
      return fail(env, CLOG_E_FILE, "The cluster log %s cannot be locked: %s", path.c_str(), std::strerror(e));
    }
    // Another writer may have started a new file between the open and the lock.
    if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
      ::close(fd);
      continue;
    }
    // With the default limit, a file of 4194000 bytes and a line of 400 would reach 4194400, so a
    // new file is started. An empty file is never renamed.
    if (held.st_size > 0 && held.st_size + static_cast<long long>(line.size()) > max_size()) {
      // The rename happens while the lock is held. Writers waiting on the old file then get the
      // lock, see that the path no longer names it, and open again. An earlier ".bak" is replaced.
      std::string bak = path + ".bak";
      ::rename(path.c_str(), bak.c_str());
      ::close(fd);
      continue;
    }
    ssize_t n;
    do n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
      return fail(env, CLOG_E_FILE, "The cluster log %s cannot be written: %s", path.c_str(),
                  n < 0 ? std::strerror(e) : "short write");
    return CLOG_OK;
  }
  return fail(env, CLOG_E_FILE, "The cluster log %s keeps being replaced by other writers.", path.c_str());
}

int record(clog_env_t h, const char* file, int line, const char* sccs, int type, int message_id, const char* text) {
  // Declared before the lock guard so that the guard is destroyed first. In the other order the
  // last reference could go, and the mutex with it, while still locked.
  auto env = find(h);
  if (!env) return fail(nullptr, CLOG_E_INVALID, "The cluster log handle %u is not open.", h);
  std::lock_guard<std::mutex> lock(env->mu);
  if (type != 1 && type != 2 && type != 4) return fail(env.get(), CLOG_E_TYPE, "%d is not a valid message type.", type);
  if ((type == 1 || type == 2) && !env->errlog)
    return fail(env.get(), CLOG_E_NO_ERRLOG, "An error-log record needs its template and detail data file first.");
  kz::clog::Record r;
  r.time = now_text();
  // The array starts zeroed and the call gets one byte less than its size, so a cut host name
  // still ends in a null.
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  r.host = host;
  r.pid = static_cast<long>(::getpid());
  r.component = env->component;
  r.lpp = env->lpp;
  r.type = type;
  r.catalog = env->catalog;
  r.set = env->set;
  r.message_id = message_id;
  r.file = file ? file : "";
  r.line = line;
  r.sccs_id = sccs ? sccs : "";
  // A type 4 record keeps the defaults, template id 0 and an empty detail file, even if the handle
  // has error-log information.
  if (type != 4) {
    r.template_id = env->template_id;
    r.detail_file = env->detail_file;
  }
  r.text = text;
  std::string out = kz::clog::encode_record(r) + "\n";
  // The limit applies to the encoded line with its newline. Escapes count too: a text of 10000
  // tabs takes 20000 bytes and is refused.
  if (out.size() > CLOG_MAX_RECORD)
    return fail(env.get(), CLOG_E_TOOLONG, "The record is %zu bytes long; a record may have at most %d.", out.size(),
                CLOG_MAX_RECORD);
  int rc = append(env.get(), out);
  if (rc == CLOG_OK) CLOG_TRACE("record type %d message %d of %s written", type, message_id, env->component.c_str());
  return rc;
}

}  // namespace

std::string clog_log_path(const char* lpp) { return plain_name(lpp) ? log_dir() + "/" + lpp + ".log" : std::string(); }

int clog_init(clog_env_t* env, const char* component, const char* lpp, const char* catalog, int set) {
  trace_setup();
  if (!env) return fail(nullptr, CLOG_E_INVALID, "No place for the cluster log handle was given.");
  *env = 0;
  // plain_name also refuses null, so the string assignments below never get a null pointer.
  if (!plain_name(component) || !plain_name(lpp) || !plain_name(catalog))
    return fail(nullptr, CLOG_E_INVALID, "The component, LPP and catalog ids must be plain names (given: %.64s, %.64s, %.64s).",
                component ? component : "", lpp ? lpp : "", catalog ? catalog : "");
  auto e = std::make_shared<Env>();
  e->component = component;
  e->lpp = lpp;
  e->catalog = catalog;
  e->set = set;
  // One lock covers both taking the number and adding the entry, so two threads cannot receive the
  // same handle.
  std::lock_guard<std::mutex> lock(g_mu);
  *env = g_next++;
  g_envs.emplace(*env, std::move(e));
  CLOG_TRACE("handle %u for %s of %s", *env, component, lpp);
  return CLOG_OK;
}

int clog_set_error_log_info(clog_env_t h, int template_id, const char* detail_file, int flag) {
  auto env = find(h);
  if (!env) return fail(nullptr, CLOG_E_INVALID, "The cluster log handle %u is not open.", h);
  std::lock_guard<std::mutex> lock(env->mu);
  // The check precedes the assignments, so a refused call leaves earlier error-log information in
  // force.
  if (!detail_file || !*detail_file || strnlen(detail_file, kMaxPath + 1) > kMaxPath)
    return fail(env.get(), CLOG_E_INVALID, "The detail data file name is missing or too long.");
  env->errlog = true;
  env->template_id = template_id;
  env->detail_file = detail_file;
  env->flag = flag;
  return CLOG_OK;
}

int clog_rec_v(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
               const char* default_message, va_list inserts) {
  const char* dflt = default_message ? default_message : "";
  cu_error_arg_t args[CU_MAX_ERROR_ARGS];
  unsigned n = kz::cu::read_typed_inserts(dflt, inserts, args);
  // The formatted string is a temporary that lives until record returns, long enough because
  // record copies the text into its Record.
  return record(env, file, line, sccs_id, type, message_id, kz::cu::format_with(dflt, args, n).c_str());
}

int clog_rec(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
             const char* default_message, ...) {
  va_list ap;
  va_start(ap, default_message);
  int rc = clog_rec_v(env, file, line, sccs_id, type, message_id, default_message, ap);
  va_end(ap);
  return rc;
}

int clog_rec_texts(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
                   const char* default_message, const char* const* inserts, unsigned count) {
  // The bound matches the args array below: 64 inserts are taken, 65 refused. A null array is
  // accepted when count is 0.
  if (count > CLOG_MAX_INSERTS || (count && !inserts))
    return fail(find(env).get(), CLOG_E_INVALID, "At most %d inserts may be given.", CLOG_MAX_INSERTS);
  cu_error_arg_t args[CLOG_MAX_INSERTS];
  for (unsigned i = 0; i < count; ++i) {
    args[i].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    // A null insert becomes an empty text and keeps its place, so later inserts still match their
    // conversions.
    args[i].cu_arg_value.cu_arg_char_str = const_cast<char*>(inserts[i] ? inserts[i] : "");
  }
  return record(env, file, line, sccs_id, type, message_id,
                kz::cu::format_with(default_message ? default_message : "", args, count).c_str());
}

cu_error_t* clog_get_error(clog_env_t h) {
  auto env = find(h);
  if (!env) return nullptr;
  // Keeps a record call on the same handle from releasing last while it is being copied.
  std::lock_guard<std::mutex> lock(env->mu);
  if (!env->last) return nullptr;
  cu_error_t* copy = nullptr;
  // A copy through the thread's error slot, which is left as it was.
  cu_error_t* saved = nullptr;
  cu_get_error_1(&saved);
  cu_pset_error_1(env->last);
  cu_get_error_1(&copy);
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
  return copy;
}

int clog_fini(clog_env_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Drops the table's reference. erase returns 0 for an unknown or already closed handle, hence
  // CLOG_E_INVALID.
  return g_envs.erase(h) ? CLOG_OK : CLOG_E_INVALID;
}
