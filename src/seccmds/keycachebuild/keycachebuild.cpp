// keycachebuild: generates an on-disk session key cache, optionally with a
// pre-encryption key, or shows the header of an existing one.
//
//   keycachebuild -c file [-f] { -q | -n keyfile | -k value -t type } [-m method] [-s count]
//   keycachebuild -c file -i
//   keycachebuild -h
//
// Messages come from the catalog "kzseclib.cat" opened through the system's
// catalog interface (the message locale, else the LANG rules), where the
// installation puts the catalogs, and every text, the catalog's included, is only a
// template filled with typed inserts, never a printf format. The -k value
// may come from standard input ("-k -") or a file ("-k @file"); a value on
// the command line is wiped from it at once, and every copy of the key is
// zeroed after use.
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mss/mss.h"
#include "platform/kz_skc/skc.h"
#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/msg_printer.h"
#include "seccmds/common/secret_input.h"

namespace {

constexpr const char *kCmd = "keycachebuild";
// The longest key value taken, as text: far above the longest key of any
// type (an RSA 1024-bit key is 256 digits), and a bound on what a key read
// from standard input or a file may take.
constexpr std::size_t kMaxKeyText = 2048;

enum Msg : int {
  kMsgMemory = 89,
  kMsgSyntax = 480,
  kMsgUsage = 481,
  kMsgPrompt = 482,
  kMsgYes = 483,
  kMsgNo = 484,
  kMsgInfo = 485,
  kMsgTwiceCache = 545,
  kMsgTwiceMethod = 546,
  kMsgTwiceKeyFile = 547,
  kMsgTwiceKeyType = 548,
  kMsgBadSize = 549,
  kMsgBadOption = 550,
  kMsgNoCache = 551,
  kMsgInfoConflict = 552,
  kMsgSources = 553,
  kMsgBadMethod = 554,
  kMsgKeyPair = 555,
  kMsgBadKeyType = 556,
  kMsgBadKeyValue = 557,
  kMsgSearch = 558,
  kMsgNotDir = 559,
  kMsgNoStat = 560,
  kMsgNotRegular = 561,
  kMsgRemovePerm = 562,
  kMsgReadOnly = 563,
  kMsgTwiceKeyValue = 564,
  kMsgUnreadableKey = 565,
};

// The key types a session key cache holds (-m); -t takes any typed key type.
constexpr std::uint32_t kSessionKeyTypes[] = {SEC_C_KEYTYPE_DES_MD5, SEC_C_KEYTYPE_3DES_MD5,
                                              SEC_C_KEYTYPE_AES256_MD5};

// Opened by name, as by every other security command, so that it is found where
// the installation puts the catalogs (the C locale's LC_MESSAGES, or NLSPATH),
// not only in a /usr/lib/nls/msg/<locale> directory this system does not have.
seccmd::Catalog g_cat(seccmd::kzseclib_source());

// Settings of the command line.
std::string keycachefile, keycachemeth, ekeyfile, ekeymeth;
seccmd::Secret ekeyvalue;
bool have_c = false, have_m = false, have_n = false, have_k = false, have_t = false;
std::int32_t keycachesize = kSkcDefaultKeys;
std::uint32_t keycachetype = SEC_C_KEYTYPE_DES_MD5;
std::uint32_t ekeytype = 0;
sec_key_desc ekey{};
sec_key_t ekeyp = nullptr;
bool useHBAprvkey = false;
int force = 0, info = 0, usage = 0;

const seccmd::MsgPrinter err(g_cat, seccmd::MsgStream::kStderr, seccmd::kFlushStdoutFirst);

void syntax() { err(kMsgSyntax); }

// The error a library call recorded, as it formats itself.
void print_recorded_error() {
  cu_error_t *e = nullptr;
  char *text = nullptr;
  if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text != nullptr) {
    std::fflush(stdout);
    std::fwrite(text, 1, std::strlen(text), stderr);
  }
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
}

int usage_failure(int msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  err.vprint(msgnum, ap);
  va_end(ap);
  syntax();
  return 4;
}

bool session_key_type(std::uint32_t code) {
  for (std::uint32_t t : kSessionKeyTypes)
    if (t == code)
      return true;
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pre-encryption key from -k and -t, through the typed key byte form so
// that the library checks it.
int build_key_from_value() {
  const std::size_t n = ekeyvalue.size() / 2;
  unsigned char *bytes = static_cast<unsigned char *>(std::calloc(1, n));
  if (bytes == nullptr) {
    err(kMsgMemory, "keycachebuild:50", static_cast<int>(n));
    syntax();
    return 6;
  }
  for (std::size_t i = 0; i < n; ++i) {
    int hi = hex_digit(ekeyvalue.data()[2 * i]), lo = hex_digit(ekeyvalue.data()[2 * i + 1]);
    // A pair that is no hexadecimal number is refused: taken as 0 it would
    // quietly give a weaker key than the one meant.
    if (hi < 0 || lo < 0) {
      explicit_bzero(bytes, n);
      std::free(bytes);
      return usage_failure(kMsgBadKeyValue);
    }
    bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  ekeyvalue.wipe();
  sec_key_desc key{ekeytype, -1, static_cast<kz_int32_t>(n), bytes, nullptr};
  sec_buffer_desc buffer{0, nullptr};
  int rc = sec_marshal_typed_key(&key, &buffer);
  if (rc == 0) {
    rc = sec_unmarshal_typed_key(&buffer, &ekey);
    if (buffer.value != nullptr)
      explicit_bzero(buffer.value, static_cast<std::size_t>(buffer.length));
    std::free(buffer.value);
  }
  explicit_bzero(bytes, n);
  std::free(bytes);
  if (rc != 0) {
    print_recorded_error();
    syntax();
    return rc;
  }
  ekeyp = &ekey;
  return 0;
}

int generate_keycache_file() {
  struct stat st {};
  if (stat(keycachefile.c_str(), &st) != 0) {
    int e = errno;
    if (e == EACCES) {
      err(kMsgSearch, "keycachebuild:100");
      return 36;
    }
    if (e == ENOTDIR) {
      err(kMsgNotDir, "keycachebuild:101");
      return 105;
    }
    if (e != ENOENT) {
      err(kMsgNoStat, "keycachebuild:102", e);
      return 105;
    }
  } else {
    if (!S_ISREG(st.st_mode)) {
      err(kMsgNotRegular, "keycachebuild:105");
      return 105;
    }
    if (!force) {
      std::string prompt = g_cat.format(kMsgPrompt);
      std::fwrite(prompt.data(), 1, prompt.size(), stdout);
      std::fflush(stdout);
      char answer[130] = {};
      if (std::fgets(answer, sizeof answer, stdin) == nullptr)
        return 0;
      answer[std::strcspn(answer, "\n")] = '\0';
      if (strcasecmp(answer, g_cat.text(kMsgYes)) != 0)
        return 0;
    }
    if (unlink(keycachefile.c_str()) != 0) {
      int e = errno;
      if (e == EACCES || e == EPERM) err(kMsgRemovePerm, "keycachebuild:110");
      else if (e == EROFS) err(kMsgReadOnly, "keycachebuild:111");
      else err(kMsgRemovePerm, "keycachebuild:112");
      return 105;
    }
  }
  sec_skc_ctx_t ctx = 0;
  int rc = sec_skc_alloc_context(&ctx);
  if (rc != 0) {
    print_recorded_error();
    return rc;
  }
  if (ekeyp != nullptr) rc = sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_PREKEY, ekeyp);
  if (rc == 0) rc = sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_FILENAME, keycachefile.c_str());
  if (rc == 0) rc = sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_KEYTYPE, &keycachetype);
  if (rc == 0) rc = sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_KEYCOUNT, &keycachesize);
  if (rc == 0) {
    rc = sec_skc_start_context(ctx);
    if (rc == 1) rc = 0;
  }
  if (rc == 0) rc = sec__skc_fullcache_wait(ctx);
  if (rc == 0) rc = sec_skc_sync_context(ctx, 0);
  if (rc != 0) {
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    sec_skc_end_context(ctx);
    cu_pset_error_1(e);
    cu_rel_error_1(e);
    print_recorded_error();
    return rc;
  }
  sec_skc_end_context(ctx);
  return 0;
}

int interrogate_keycache_file() {
  std::int32_t version = 0, readcount = 0, keycount = 0;
  std::uint32_t keytype = 0, flags = 0;
  int rc = sec__skc_read_keycache_header(keycachefile.c_str(), &version, &readcount, &keytype, &keycount, &flags);
  if (rc != 0) {
    print_recorded_error();
    return rc;
  }
  const char *method = "unknown";
  if (session_key_type(keytype))
    method = mss::key_type_info(keytype)->name;
  std::string yes = g_cat.text(kMsgYes), no = g_cat.text(kMsgNo);
  std::string s = g_cat.format(kMsgInfo, keycachefile.c_str(), version, readcount, method, keycount,
                               (flags & 1) ? yes.c_str() : no.c_str());
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}

int parse(int argc, char **argv) {
  auto keep = [](bool *have, std::string *to, int twice_msg, const char *tag) {
    if (*have) return usage_failure(twice_msg);
    *have = true;
    try {
      to->assign(optarg);
    } catch (const std::bad_alloc &) {
      err(kMsgMemory, tag, static_cast<int>(std::strlen(optarg) + 1));
      return 6;
    }
    return 0;
  };
  opterr = 1;
  int c, rc = 0;
  while (rc == 0 && (c = getopt(argc, argv, "c:fhk:im:n:qs:t:")) != -1) {
    switch (c) {
      case 'c': rc = keep(&have_c, &keycachefile, kMsgTwiceCache, "keycachebuild:10"); break;
      case 'm': rc = keep(&have_m, &keycachemeth, kMsgTwiceMethod, "keycachebuild:20"); break;
      case 'n': rc = keep(&have_n, &ekeyfile, kMsgTwiceKeyFile, "keycachebuild:30"); break;
      case 't': rc = keep(&have_t, &ekeymeth, kMsgTwiceKeyType, "keycachebuild:40"); break;
      case 'k': {
        if (have_k) {
          rc = usage_failure(kMsgTwiceKeyValue);
          break;
        }
        have_k = true;
        // "-k -" and "-k @file" beside the value itself, and the argument
        // overwritten once read: a key on the command line is readable by
        // every local user in the process list.
        std::string where;
        seccmd::SecretRead r = seccmd::read_secret_arg(optarg, kMaxKeyText, &ekeyvalue, &where);
        seccmd::hide_arg(optarg);
        if (r != seccmd::SecretRead::kOk)
          rc = usage_failure(kMsgUnreadableKey, where.c_str());
        break;
      }
      case 's': {
        long v = std::strtol(optarg, nullptr, 10);
        if (v <= 0) {
          rc = usage_failure(kMsgBadSize);
          break;
        }
        keycachesize = v > INT_MAX ? INT_MAX : static_cast<std::int32_t>(v);
        break;
      }
      case 'f': force++; break;
      case 'h': usage++; break;
      case 'i': info++; break;
      case 'q': useHBAprvkey = true; break;
      default: rc = usage_failure(kMsgBadOption); break;
    }
  }
  return rc;
}

int run(int argc, char **argv) {
  int rc = parse(argc, argv);
  if (rc != 0)
    return rc;
  if (usage) {
    std::string s = g_cat.format(kMsgUsage);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fputc('\n', stderr);
    return 0;
  }
  if (!have_c)
    return usage_failure(kMsgNoCache);
  const int sources = int{have_n} + int{have_k || have_t} + int{useHBAprvkey};
  if (info && (sources > 0 || force))
    return usage_failure(kMsgInfoConflict);
  if (!info && sources > 1)
    return usage_failure(kMsgSources);
  if (have_m) {
    const mss::KeyTypeInfo *t = mss::key_type_by_name(keycachemeth.c_str());
    if (t == nullptr || !session_key_type(t->code))
      return usage_failure(kMsgBadMethod);
    keycachetype = t->code;
  }
  if (have_k != have_t)
    return usage_failure(kMsgKeyPair);
  if (have_k) {
    if (ekeyvalue.empty() || ekeyvalue.size() % 2 != 0)
      return usage_failure(kMsgBadKeyValue);
    const mss::KeyTypeInfo *t = mss::key_type_by_name(ekeymeth.c_str());
    if (t == nullptr)
      return usage_failure(kMsgBadKeyType);
    ekeytype = t->code;
    rc = build_key_from_value();
    if (rc != 0)
      return rc;
  } else if (have_n || useHBAprvkey) {
    rc = have_n ? sec_read_typed_key(ekeyfile.c_str(), -1, &ekey) : sec_read_host_keys(nullptr, &ekey, nullptr);
    if (rc != 0) {
      print_recorded_error();
      syntax();
      return rc;
    }
    ekeyp = &ekey;
  }
  return info ? interrogate_keycache_file() : generate_keycache_file();
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  g_cat.open();
  int rc = run(argc, argv);
  ekeyvalue.wipe();
  if (ekeyp != nullptr)
    sec_release_typed_key(ekeyp);
  std::fflush(stdout);
  g_cat.close();
  return rc;
}
