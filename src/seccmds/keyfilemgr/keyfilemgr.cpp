// keyfilemgr: lists, adds and deletes the keys of a typed key file (the
// message security library's format; the topology daemon signs with such a
// file's active key).
//
//   keyfilemgr { -a | -d | -h | -l } [-f file] [-k value] [-t type] [-v version]
//
// The key value of -a is hexadecimal text; "-k -" reads it from standard
// input and "-k @file" from a file, so that it never shows in the process
// list (a value given on the command line is wiped from it at once). Every
// buffer that held key bytes or their text is zeroed before it is given
// back. A key value too long is refused; the other arguments are cut.
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_mss/mss.h"
#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/msg_printer.h"
#include "seccmds/common/secret_input.h"
#include "seccmds/keyfilemgr/key_array.h"

namespace {

// Hexadecimal characters of a key value. A longer one is refused (2650-555)
// rather than cut to these: its first 512 bytes would be stored as a key
// nobody gave.
constexpr std::size_t kMaxKeyText = 1024;
constexpr std::size_t kMaxKeyBytes = 1024;
// The file path, key type and version texts: longer arguments are cut.
constexpr std::size_t kMaxArgText = 4096;

enum Msg : int {
  kMsgUsage = 167,
  kMsgTypeName = 168,
  kMsgTypeWords = 169,
  kMsgTypeUnknown = 170,
  kMsgVersion = 171,
  kMsgLength = 172,
  kMsgSeparator = 173,
  kMsgKeySeparator = 174,
  kMsgPath = 175,
  kMsgCount = 176,
  kMsgActive = 177,
  kMsgValue = 178,
  kMsgRequired = 221,
  kMsgTwice = 222,
  kMsgBadOption = 223,
  kMsgConflict = 224,
  kMsgBadType = 225,
  kMsgBadVersion = 226,
  kMsgBadValue = 227,
  kMsgValueTooLarge = 228,
  kMsgUnexpected = 229,
  kMsgCannotWrite = 230,
  kMsgLock = 231,
  kMsgDamaged = 232,
  kMsgPermission = 233,
  kMsgNoKeys = 234,
  kMsgKernelMemory = 235,
  kMsgVersionExists = 236,
  kMsgOtherType = 237,
  kMsgDeleteActive = 238,
  kMsgMemory = 239,
  kMsgNoVersion = 240,
  kMsgUnreadableValue = 241,
};

seccmd::Catalog g_cat(seccmd::kzseclib_source());

const seccmd::MsgPrinter out(g_cat, seccmd::MsgStream::kStdout, seccmd::kFlushNone);
const seccmd::MsgPrinter err(g_cat, seccmd::MsgStream::kStderr, seccmd::kFlushStdoutFirst);

void usage() { err(kMsgUsage); }

// Zeroes and frees a key value the library filled.
void release_value(sec_key_desc *key) {
  if (key->value != nullptr && key->length > 0)
    explicit_bzero(key->value, static_cast<std::size_t>(key->length));
  std::free(key->value);
  key->value = nullptr;
  key->length = 0;
}

int keyfilemgr_verify_type(const std::string &name, kz_uint32_t *type) {
  std::string low;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return 4;
    low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const mss::KeyTypeInfo *t = mss::key_type_by_name(low.c_str());
  if (t == nullptr)
    return 4;
  *type = t->code;
  return 0;
}

int keyfilemgr_convert_version(const std::string &text, kz_int32_t *version) {
  if (text.empty())
    return 4;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return 4;
    v = v * 10 + (c - '0');
    // Past the 32-bit version the conversion would wrap to another version.
    if (v > INT_MAX)
      return 4;
  }
  *version = static_cast<kz_int32_t>(v);
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int keyfilemgr_hex_to_binary(const char *hex, std::size_t max, unsigned char *outbuf, std::size_t *len) {
  std::size_t n = 0;
  for (const char *p = hex; *p != '\0'; p += 2) {
    if (n >= max)
      return 6;
    int hi = hex_digit(p[0]), lo = p[1] == '\0' ? -1 : hex_digit(p[1]);
    if (hi < 0 || lo < 0)
      return 4;
    outbuf[n++] = static_cast<unsigned char>(hi << 4 | lo);
    if (p[1] == '\0')
      break;
  }
  *len = n;
  return 0;
}

void keyfilemgr_display_binary(const unsigned char *bytes, int len) {
  for (int i = 0; i < len; ++i)
    std::printf("%02x", bytes[i]);
  std::printf("\n");
}

void keyfilemgr_display_type(kz_uint32_t type) {
  if (const mss::KeyTypeInfo *t = mss::key_type_info(type)) {
    out(kMsgTypeName, t->name);
    out(kMsgTypeWords, t->digest_word, t->encryption_word);
    return;
  }
  out(kMsgTypeUnknown);
}

void keyfilemgr_display_hdr(const std::string &path, const sec_key_desc *keys, int count) {
  out(kMsgPath, path.c_str());
  keyfilemgr_display_type(keys[0].type);
  out(kMsgCount, count);
  out(kMsgActive, keys[0].version);
}

void keyfilemgr_display_key(const sec_key_desc *key) {
  if (key == nullptr)
    return;
  keyfilemgr_display_type(key->type);
  out(kMsgVersion, key->version);
  out(kMsgLength, key->length);
  out(kMsgValue);
  keyfilemgr_display_binary(static_cast<const unsigned char *>(key->value), key->length);
}

// The messages of a library code; `table` picks the column of the
// message table: 'v' list one version, 'f' list the file, 'a' add, 'r' delete's read
// of the active key, 'd' delete. Returns the exit code.
int report(int rc, char table, const char *routine, const char *step, const std::string &path, kz_int32_t version,
           const std::string &type_name) {
  switch (rc) {
    case 0: return 0;
    case 4:
      if (table == 'a') err(kMsgUnexpected, routine, rc, step);
      if (table == 'd') { err(kMsgUnexpected, routine, rc, step); return 23; }
      return rc;
    case 6:
      if (table == 'a') return rc;
      if (table == 'd') err(kMsgKernelMemory, routine, rc, step);
      else err(kMsgMemory);
      return rc;
    case 9:
      if (table == 'v' || table == 'd') err(kMsgNoVersion, path.c_str(), version);
      else if (table == 'a') err(kMsgVersionExists, path.c_str(), version);
      else if (table == 'r') { err(kMsgUnexpected, routine, rc, step); return 23; }
      return rc;
    case 21: err(kMsgDamaged, path.c_str()); return rc;
    case 23: err(kMsgUnexpected, routine, rc, step); return 23;
    case 27:
      if (table == 'a') err(kMsgOtherType, path.c_str(), type_name.c_str());
      return rc;
    case 30: err(kMsgLock); return rc;
    case 36: err(kMsgPermission, path.c_str()); return rc;
    case 37:
      if (table == 'a') {
        std::string copy = path;
        err(kMsgCannotWrite, dirname(copy.data()));
      } else {
        err(kMsgNoKeys, path.c_str());
      }
      return rc;
    default: return rc;
  }
}

int keyfilemgr_add_key(const std::string &path, const std::string &type_name, const std::string &version_text,
                       const seccmd::Secret &value) {
  static const char *kStep = "keyfilemgr_add_key";
  std::vector<unsigned char> buffer(kMaxKeyBytes, 0);
  kz_uint32_t type = 0;
  if (keyfilemgr_verify_type(type_name, &type) != 0) {
    err(kMsgBadType);
    return 4;
  }
  kz_int32_t version = -1;
  if (!version_text.empty() && keyfilemgr_convert_version(version_text, &version) != 0) {
    err(kMsgBadVersion);
    return 4;
  }
  if (value.size() % 2 != 0) {
    err(kMsgBadValue);
    return 4;
  }
  std::size_t len = 0;
  int rc = keyfilemgr_hex_to_binary(value.c_str(), buffer.size(), buffer.data(), &len);
  if (rc == 0) {
    sec_key_desc key{type, version, static_cast<kz_int32_t>(len), buffer.data(), nullptr};
    rc = report(sec_write_typed_key(path.c_str(), &key), 'a', "sec_write_typed_key", kStep, path, version, type_name);
  } else {
    err(rc == 6 ? kMsgValueTooLarge : kMsgBadValue);
    rc = 4;
  }
  explicit_bzero(buffer.data(), buffer.size());
  return rc;
}

int keyfilemgr_del_key(const std::string &path, const std::string &type_name, const std::string &version_text) {
  static const char *kStep = "keyfilemgr_del_key";
  kz_int32_t version = -1;
  if (!version_text.empty() && keyfilemgr_convert_version(version_text, &version) != 0) {
    err(kMsgBadVersion);
    return 4;
  }
  kz_uint32_t type = 0;
  if (!type_name.empty() && keyfilemgr_verify_type(type_name, &type) != 0) {
    err(kMsgBadType);
    return 4;
  }
  sec_key_desc active{};
  int rc = sec_read_typed_key(path.c_str(), -1, &active);
  if (rc != 0)
    return report(rc, 'r', "sec_read_typed_key", kStep, path, -1, type_name);
  kz_uint32_t active_type = active.type;
  kz_int32_t active_version = active.version;
  release_value(&active);
  if (type_name.empty()) {
    type = active_type;
  } else if (type != active_type) {
    err(kMsgOtherType, path.c_str(), type_name.c_str());
    return 4;
  }
  if (version == active_version) {
    err(kMsgDeleteActive, path.c_str(), version);
    return 9;
  }
  return report(sec_delete_typed_key(path.c_str(), 1, type, version), 'd', "sec_delete_typed_key", kStep, path,
                version, type_name);
}

int keyfilemgr_display_file(const std::string &path, const std::string &version_text) {
  static const char *kStep = "keyfilemgr_display_file";
  kz_int32_t version = -1;
  if (!version_text.empty() && keyfilemgr_convert_version(version_text, &version) != 0) {
    err(kMsgBadVersion);
    return 4;
  }
  if (version != -1) {
    sec_key_desc key{};
    int rc = sec_read_typed_key(path.c_str(), version, &key);
    if (rc != 0)
      return report(rc, 'v', "sec_read_typed_key", kStep, path, version, "");
    keyfilemgr_display_key(&key);
    release_value(&key);
    return 0;
  }
  keyfilemgr::KeyArray all;
  int rc = keyfilemgr::read_key_array(path.c_str(), sec_read_typed_keyfile, &all);
  if (rc == -1) {
    err(kMsgMemory);
    return 6;
  }
  if (rc == 0) {
    out(kMsgSeparator);
    keyfilemgr_display_hdr(path, all.keys, all.count);
    for (int i = 0; i < all.count; ++i) {
      out(kMsgKeySeparator);
      keyfilemgr_display_key(&all.keys[i]);
      release_value(&all.keys[i]);
    }
    out(kMsgSeparator);
    explicit_bzero(all.buffer, static_cast<std::size_t>(all.size));
    std::free(all.buffer);
  }
  return report(rc, 'f', "sec_read_typed_keyfile", kStep, path, -1, "");
}

int run(int argc, char **argv) {
  if (argc < 2) {
    err(kMsgRequired);
    usage();
    return 4;
  }
  bool add = false, del = false, list = false;
  std::string file, type, version;
  seccmd::Secret value;
  bool value_given = false, bad_option = false;
  int rc = 0;
  auto take = [&](std::string *to, const char *name) {
    if (!to->empty()) {
      err(kMsgTwice, name);
      rc = 4;
    } else {
      to->assign(optarg, strnlen(optarg, kMaxArgText));  // longer arguments are cut
    }
  };
  auto flag = [&](bool *f, const char *name) {
    if (*f) {
      err(kMsgTwice, name);
      rc = 4;
    }
    *f = true;
  };
  int c;
  while (rc == 0 && (c = getopt(argc, argv, "adf:hk:lt:v:")) != -1) {
    switch (c) {
      case 'a': flag(&add, "-a"); break;
      case 'd': flag(&del, "-d"); break;
      case 'l': flag(&list, "-l"); break;
      case 'f': take(&file, "-f"); break;
      case 't': take(&type, "-t"); break;
      case 'v': take(&version, "-v"); break;
      case 'k': {
        if (value_given) {
          err(kMsgTwice, "-k");
          rc = 4;
          break;
        }
        // "-k -" (standard input) and "-k @file" beside the value itself, and
        // the argument overwritten once read: a key on the command line is
        // readable by every local user in the process list.
        std::string where;
        seccmd::SecretRead r = seccmd::read_secret_arg(optarg, kMaxKeyText, &value, &where);
        seccmd::hide_arg(optarg);
        if (r == seccmd::SecretRead::kTooLong) {
          err(kMsgValueTooLarge);
          rc = 4;
        } else if (r != seccmd::SecretRead::kOk) {
          err(kMsgUnreadableValue, where.c_str());
          rc = 4;
        }
        // An empty value counts as not given, like every other option.
        value_given = !value.empty();
        break;
      }
      case 'h': usage(); break;
      default:
        err(kMsgBadOption);
        bad_option = true;
        break;
    }
  }
  if (rc != 0) {
    usage();
    return rc;
  }
  auto fail = [&](int msg, const char *a = nullptr, const char *b = nullptr) {
    if (a) err(msg, a, b);
    else err(msg);
    usage();
    return 4;
  };
  if (add && del) return fail(kMsgConflict, "-a", "-d");
  if (add && (file.empty() || type.empty() || !value_given)) return fail(kMsgRequired);
  if (del && (file.empty() || version.empty())) return fail(kMsgRequired);
  if (list && file.empty()) return fail(kMsgRequired);
  if (add) rc = keyfilemgr_add_key(file, type, version, value);
  value.wipe();
  if (rc == 0 && del) rc = keyfilemgr_del_key(file, type, version);
  if (rc == 0 && list) rc = keyfilemgr_display_file(file, add || del ? "" : version);
  std::fflush(stdout);
  // The other options were carried out, but an option error is never
  // answered with success: a script would take a misspelt option for one
  // that took effect.
  if (rc == 0 && bad_option) rc = 4;
  if (rc == 4) usage();
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  g_cat.open();
  int rc = run(argc, argv);
  g_cat.close();
  return rc;
}
