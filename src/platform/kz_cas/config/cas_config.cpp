// Reading the authentication daemon's configuration file.
#include "platform/kz_cas/cas_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/kz_cas/cas_paths.h"
#include "proto/cas/cas_messages.h"
#include "platform/kz_cu/cu_file.h"

using namespace cas;

std::int32_t hcred_ttl = 0;
std::int32_t cas__rqueue_size = 1024;
std::int32_t cas__thpool_max = 10;
std::int32_t cas__thpool_min = 1;
std::int32_t cas__thread_stack_size = 0;
std::uint32_t cas__services_def[2] = {0x68626173, 0x63616973};
std::uint32_t *cas__services = cas__services_def;
std::int32_t cas__no_of_services = 2;
char *traceservices = nullptr;
std::int32_t trace = 1;
char *tracefile = nullptr;
char *tracelevel = nullptr;
std::int32_t tracesize = 1003520;
char cas__stanza[32] = "";

namespace {

constexpr const char *kDefaultConfig = "/var/kz/cfg/authsvcd.cfg";
constexpr const char *kInstalledConfig = "/usr/sbin/norq/cfg/authsvcd.cfg";
constexpr std::uint32_t kServiceHba = 0x68626173;
constexpr std::uint32_t kServiceCas = 0x63616973;

// The list the SERVICES key builds (the default list is never freed).
std::uint32_t g_services[kMaxServices];

bool is_line_end(char c) { return c == '\n' || c == '\f' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

void set_stanza(const char *name) {
  std::strncpy(cas__stanza, name, sizeof cas__stanza - 1);
  cas__stanza[sizeof cas__stanza - 1] = '\0';
}

int config_error() { return fail(21, kMsgConfig); }

// A keyword at the start of a value, compared over the keyword's length.
bool starts_with(const char *value, const char *keyword) {
  return strncasecmp(value, keyword, std::strlen(keyword)) == 0;
}

// A decimal number as strtol reads it: its leading digits, 0 for a value
// that begins with none (the settings that take it then keep their
// defaults: a queue, pool or stack size of 0 means the default), held to
// 32 bits.
std::int32_t decimal(const char *value) {
  long v = std::strtol(value, nullptr, 10);
  return static_cast<std::int32_t>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// A decimal number within [lo, hi]; a value outside them is refused.
char *copy(const char *s) {
  char *c = strdup(s);
  if (c == nullptr) fail(6, kMsgNoMemory, __FILE__, __LINE__);
  return c;
}

void replace(char **field, char *value) {
  std::free(*field);
  *field = value;
}

int set_fname(char *setting, const char *value) {
  if (std::strlen(value) > 4095) return config_error();
  std::memset(setting, 0, 4096);
  std::memcpy(setting, value, std::strlen(value));
  return 0;
}

// *last is the text this reader put for the variable before (or null).
int put_env(const char *prefix, const char *name, char **last) {
  std::size_t n = std::strlen(prefix) + std::strlen(name) + 1;
  char *text = static_cast<char *>(std::malloc(n));
  if (text == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  std::strcpy(text, prefix);
  std::strcat(text, name);
  if (putenv(text) != 0) {
    std::free(text);
    return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  // The text belongs to the environment now; the one it replaced is ours
  // again, as no entry refers to it any more.
  std::free(*last);
  *last = text;
  return 0;
}

char *g_thl_env = nullptr, *g_qkf_env = nullptr, *g_pkf_env = nullptr;

int read_services(const char *value) {
  replace(&traceservices, copy(value));
  if (traceservices == nullptr) return 6;
  std::memset(g_services, 0, sizeof g_services);
  std::size_t count = 0;
  const char *p = value;
  for (;;) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '\0') break;
    const char *tok = p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) p++;
    std::size_t len = static_cast<std::size_t>(p - tok);
    if (len < 3 || count == kMaxServices) return config_error();
    char up[3];
    cas__convert_toupper(tok, 3, up);
    if (std::memcmp(up, "HBA", 3) == 0)
      g_services[count++] = kServiceHba;
    else if (std::memcmp(up, "CAS", 3) == 0)
      g_services[count++] = kServiceCas;
    else
      return config_error();
  }
  cas__services = g_services;
  cas__no_of_services = static_cast<std::int32_t>(count);
  return 0;
}

struct Env {
  bool size = false, trace = false;
};

int read_environment(Env *env) {
  static const char *const kNames[] = {"KZ_TR_FILENAME", "KZ_TR_TRACELEVELS", "KZ_TR_SIZE", "KZ_TR_TRACE"};
  for (const char *name : kNames) {
    const char *v = std::getenv(name);
    if (v == nullptr) continue;
    auto bad = [&] {
      set_stanza(name);
      return fail(4, kMsgEnvVar, name);
    };
    if (*v == '\0') return bad();
    if (name == kNames[0]) {
      replace(&tracefile, copy(v));
      if (tracefile == nullptr) return 6;
    } else if (name == kNames[1]) {
      replace(&tracelevel, copy(v));
      if (tracelevel == nullptr) return 6;
    } else if (name == kNames[2]) {
      tracesize = decimal(v);
      env->size = true;
    } else {
      if (starts_with(v, "ON"))
        trace = 1;
      else if (starts_with(v, "OFF"))
        trace = 0;
      else
        return bad();
      env->trace = true;
    }
  }
  return 0;
}

enum Key {
  kTraceFile,
  kTraceLevels,
  kTraceSize,
  kTrace,
  kQueueSize,
  kMaxThreads,
  kMinThreads,
  kSshKeys,
  kPrivateKey,
  kPublicKey,
  kThl,
  kKeygen,
  kTtl,
  kStack,
  kServices,
  kNoKey,
};

constexpr const char *kKeys[] = {
    "TRACEFILE",      "TRACELEVELS",    "TRACESIZE",   "TRACE",          "RQUEUESIZE",
    "MAXTHREADS",     "MINTHREADS",     "HBA_USING_SSH_KEYS", "HBA_PRVKEYFILE", "HBA_PUBKEYFILE",
    "HBA_THLFILE",    "HBA_KEYGEN_METHOD", "HBA_CRED_TIMETOLIVE", "THREADSTACK", "SERVICES",
};

// The first key, ignoring case, that the line begins with: whatever follows
// the key up to "=" is not looked at, so "TRACE = ON" and "TRACEX=ON" are
// TRACE lines, "TRACEFILEX=/a" a TRACEFILE line (a longer key that begins
// with a shorter one stands before it in the table).
Key find_key(const char *line, const char *eol) {
  const std::size_t len = static_cast<std::size_t>(eol - line);
  for (int k = 0; k < kNoKey; k++) {
    const std::size_t n = std::strlen(kKeys[k]);
    if (n <= len && strncasecmp(line, kKeys[k], n) == 0) return static_cast<Key>(k);
  }
  return kNoKey;
}

struct State {
  Env env;
  bool file_chosen = false, levels_chosen = false;
  int ttl_result = 0;
};

// Applies one key's value (never null: empty values are handled before).
int apply(Key key, const char *value, State *st) {
  switch (key) {
    case kTraceFile:
      if (!st->file_chosen) {
        replace(&tracefile, copy(value));
        if (tracefile == nullptr) return 6;
        st->file_chosen = true;
      }
      return 0;
    case kTraceLevels:
      if (!st->levels_chosen) {
        replace(&tracelevel, copy(value));
        if (tracelevel == nullptr) return 6;
        st->levels_chosen = true;
      }
      return 0;
    case kTraceSize:
      // Any number: the trace set-up raises a small one and reports one the
      // trace library refuses, and the daemon runs on.
      if (!st->env.size) tracesize = decimal(value);
      return 0;
    case kTrace:
      if (st->env.trace) return 0;
      if (starts_with(value, "ON"))
        trace = 1;
      else if (starts_with(value, "OFF") || starts_with(value, "FALSE"))
        trace = 0;
      else
        return config_error();
      return 0;
    // Root's own file: each number as it reads, no range. The queue and the
    // pool make what they can of it (request_queue.cpp, worker_pool.cpp), and
    // a stack the system refuses is its default.
    case kQueueSize:
      cas__rqueue_size = decimal(value);
      return 0;
    case kMaxThreads:
      cas__thpool_max = decimal(value);
      return 0;
    case kMinThreads:
      cas__thpool_min = decimal(value);
      return 0;
    case kStack:
      cas__thread_stack_size = decimal(value);
      return 0;
    case kSshKeys:
      if (starts_with(value, "TRUE"))
        cas__hba_using_ssh_keys = 1;
      else if (starts_with(value, "FALSE"))
        cas__hba_using_ssh_keys = 0;
      else
        return config_error();
      return 0;
    case kKeygen:
      if (starts_with(value, "RSA512"))
        cas__hba_key_generation_method = kKeyTypeRsa512;
      else if (starts_with(value, "RSA1024"))
        cas__hba_key_generation_method = kKeyTypeRsa1024;
      else
        return config_error();
      return 0;
    case kPrivateKey:
    case kPublicKey:
    case kThl: {
      char *setting = key == kPrivateKey  ? cas__hba_private_key_fname
                      : key == kPublicKey ? cas__hba_public_key_fname
                                          : cas__hba_trusted_host_list_fname;
      if (set_fname(setting, value) != 0) return 21;
      // A failure to publish the name is only recorded; the setting stays.
      if (key == kPrivateKey)
        cas__set_has_qkf_envvar(setting);
      else if (key == kPublicKey)
        cas__set_has_pkf_envvar(setting);
      else
        cas__set_has_thl_envvar(setting);
      return 0;
    }
    case kTtl: {
      std::int32_t secs = 0;
      st->ttl_result = cas__convert_time_to_sec(value, std::strlen(value), &secs);
      if (st->ttl_result != 0) {
        config_error();
        hcred_ttl = 0;
      } else {
        hcred_ttl = secs;
      }
      return 0;
    }
    case kServices:
      return read_services(value);
    case kNoKey:
      break;
  }
  return 0;
}

void defaults() {
  set_fname(cas__hba_private_key_fname, "/var/kz/cfg/kz_has.qkf");
  set_fname(cas__hba_public_key_fname, "/var/kz/cfg/kz_has.pkf");
  set_fname(cas__hba_trusted_host_list_fname, "/var/kz/cfg/kz_has.thl");
  cas__hba_using_ssh_keys = 0;
  cas__hba_key_generation_method = kKeyTypeRsa1024;
  cas__stanza[0] = '\0';
  cas__services = cas__services_def;
  cas__no_of_services = 2;
  cas__rqueue_size = 1024;
  cas__thpool_max = 10;
  cas__thpool_min = 1;
  cas__thread_stack_size = 0;
  hcred_ttl = 0;
  tracesize = 1003520;
  trace = 1;
  replace(&tracefile, nullptr);
  replace(&tracelevel, nullptr);
  replace(&traceservices, nullptr);
}

}  // namespace

const char *casd__get_cfg_fname() {
  if (const char *v = secure_getenv("KZ_CAS_CONFIG")) return v;
  struct stat st {};
  if (stat(kDefaultConfig, &st) == 0) return kDefaultConfig;
  return kInstalledConfig;
}

std::int32_t casd__read_cfg_file(char **buffer, std::size_t *length) {
  if (buffer == nullptr || length == nullptr) return config_error();
  *buffer = nullptr;
  *length = 0;
  struct stat st {};
  int fd = cu_open_regular_1(casd__get_cfg_fname(), O_RDONLY | O_CLOEXEC, &st);
  if (fd < 0) return config_error();
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) >= SIZE_MAX) {
    close(fd);
    return config_error();
  }
  std::size_t n = static_cast<std::size_t>(st.st_size);
  char *buf = static_cast<char *>(std::malloc(n + 1));
  if (buf == nullptr) {
    close(fd);
    return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  }
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  close(fd);
  if (got != n) {
    std::free(buf);
    return config_error();
  }
  buf[n] = '\n';
  *buffer = buf;
  *length = n + 1;
  return 0;
}

void casd_extract_attr_value(const char *start, const char *end, std::size_t *consumed, char **value) {
  const char *p = start;
  while (p < end && !is_line_end(*p)) p++;
  *consumed = static_cast<std::size_t>(p - start);
  *value = nullptr;
  const char *a = start, *b = p;
  while (a < b && std::isspace(static_cast<unsigned char>(*a))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(b[-1]))) b--;
  if (a == b) return;
  *value = strndup(a, static_cast<std::size_t>(b - a));
  if (*value == nullptr) fail(6, kMsgNoMemory, __FILE__, __LINE__);
}

char *cas__convert_toupper(const char *source, std::size_t n, char *target) {
  for (std::size_t i = 0; i < n; i++) target[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(source[i])));
  return target;
}

std::int32_t cas__convert_time_to_sec(const char *text, std::size_t length, std::int32_t *seconds) {
  if (text == nullptr || seconds == nullptr || length >= kTimeTextRoom) return 21;
  char work[kTimeTextRoom] = {};
  cas__convert_toupper(text, length, work);
  bool has_s = false, has_m = false, has_blank = false;
  for (std::size_t i = 0; i < length; i++) {
    char c = work[i];
    if (c == 'S') {
      if (has_s) return 21;
      has_s = true;
    } else if (c == 'M') {
      if (has_m) return 21;
      has_m = true;
    } else if (c == ' ') {
      has_blank = true;
    } else if (c != '\t' && !std::isdigit(static_cast<unsigned char>(c))) {
      return 21;
    }
  }
  // A piece as strtol reads it with base 0: a leading 0 makes it octal,
  // so "010" is 8 and "08" is 0, as stored files have always been read.
  // Past 32 bits a piece counts 2147483647.
  auto piece = [](const char *a, const char *b, long long *v) {
    if (a == b) {
      *v = 0;
      return true;
    }
    char digits[kTimeTextRoom] = {};
    std::memcpy(digits, a, static_cast<std::size_t>(b - a));
    errno = 0;
    long n = std::strtol(digits, nullptr, 0);
    *v = errno == ERANGE || n > INT_MAX ? INT_MAX : n;
    return true;
  };
  long long v = 0;
  if (!has_s && !has_m) {
    if (has_blank || !piece(work, work + length, &v)) return 21;
    *seconds = static_cast<std::int32_t>(v);
    return 0;
  }
  long long total = 0;
  const char *p = work, *end = work + length;
  while (p < end) {
    const char *q = p;
    while (q < end && *q != ' ' && *q != 'S' && *q != 'M') q++;
    if (!piece(p, q, &v)) return 21;
    if (q < end && *q == 'M') v = v >= 35791394 ? INT_MAX : v * 60;
    total += v;
    if (total > INT_MAX) {
      total = INT_MAX;
      break;
    }
    p = q < end ? q + 1 : q;
  }
  *seconds = static_cast<std::int32_t>(total);
  return 0;
}

std::int32_t cas__set_has_thl_envvar(const char *name) { return put_env("DIZUR_TESTING_THL_FILE=", name, &g_thl_env); }
std::int32_t cas__set_has_qkf_envvar(const char *name) { return put_env("DIZUR_TESTING_PVTK_FILE=", name, &g_qkf_env); }
std::int32_t cas__set_has_pkf_envvar(const char *name) { return put_env("DIZUR_TESTING_PUBK_FILE=", name, &g_pkf_env); }

std::int32_t casd__read_cfg() {
  defaults();
  State st;
  int rc = read_environment(&st.env);
  if (rc != 0) return rc;
  st.file_chosen = tracefile != nullptr;
  st.levels_chosen = tracelevel != nullptr;

  char *buf = nullptr;
  std::size_t len = 0;
  rc = casd__read_cfg_file(&buf, &len);
  if (rc != 0) return rc;
  const char *p = buf, *end = buf + len;
  while (p < end && rc == 0) {
    while (p < end && is_blank(*p)) p++;
    if (p == end) break;
    if (is_line_end(*p)) {
      p++;
      continue;
    }
    const char *line = p;
    const char *eol = p;
    while (eol < end && !is_line_end(*eol)) eol++;
    if (*p == '#') {
      p = eol;
      continue;
    }
    Key key = find_key(line, eol);
    if (key == kNoKey) {
      config_error();  // an unknown key is recorded and skipped
      p = eol;
      continue;
    }
    const char *eq = static_cast<const char *>(std::memchr(line, '=', static_cast<std::size_t>(eol - line)));
    if (eq == nullptr) {
      if (key == kTraceFile || key == kTrace) set_stanza(kKeys[key]);
      rc = config_error();
      break;
    }
    std::size_t consumed = 0;
    char *value = nullptr;
    casd_extract_attr_value(eq + 1, end, &consumed, &value);
    p = eq + 1 + consumed;
    if (value == nullptr) {
      // An empty value changes nothing, except that it chooses the default
      // trace file or levels.
      if (key == kTraceFile && !st.file_chosen) {
        replace(&tracefile, copy(default_trace_file().c_str()));
        st.file_chosen = true;
      } else if (key == kTraceLevels && !st.levels_chosen) {
        replace(&tracelevel, copy(kDefaultTraceLevels));
        st.levels_chosen = true;
      }
      continue;
    }
    rc = apply(key, value, &st);
    std::free(value);
  }
  explicit_bzero(buf, len);
  std::free(buf);
  if (rc != 0) return rc;

  if (tracefile == nullptr && (tracefile = copy(default_trace_file().c_str())) == nullptr) return 6;
  if (tracelevel == nullptr && (tracelevel = copy(kDefaultTraceLevels)) == nullptr) return 6;
  if (trace == 0) {
    replace(&tracelevel, copy(kTraceLevelsOff));
    if (tracelevel == nullptr) return 6;
  }
  return st.ttl_result;
}
