// hostauthcheck: checks this node's host-based authentication set-up, as a
// diagnostic of its own and as a probe of a larger diagnostic tool (-l).
//
//   hostauthcheck [ -d | -h | -m | -s ] | [-e ids] [-l 1-4 | -b] [-p pub] [-q pvt] [-t thl]
//
// In order: the daemon's configuration file, the private and the public key
// files, that the two keys form a pair, the trusted host list file, and that
// every identity of this host is listed there with the local public key. The
// first failing check ends the run; its result gives the exit code: 0 all
// well, 10 attention (a local identity missing from the list or listed with
// another key, a file this user cannot read), 20 configuration error, 127
// anything else (and usage errors). An attention line after which the checks
// go on (a file's mode or owner, the reverse parity test) leaves the result
// as it is: such a set-up still works.
#include <getopt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/pk/rsa.h"
#include "hostauth/hostauth.h"
#include "platform/kz_cas/cas_config.h"
#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/msg_printer.h"

namespace {

using seccmd::kzhas_cmd_print_errmsg;
using seccmd::kzhas_cmd_print_msg;

// Only for this path is the owner expected to be bin rather than root; hostauth_check_config
// compares the name in use with it.
constexpr const char *kDefaultConfig = "/usr/sbin/norq/cfg/authsvcd.cfg";

enum Msg : int {
  kMsgNoMemory = 336,
  kMsgI18n = 340,
  kMsgNoLock = 362,
  kMsgBanner = 395,
  kMsgKeysHead = 396,
  kMsgConfigFile = 397,
  kMsgAvailable = 398,
  kMsgMissing = 399,
  kMsgEmpty = 400,
  kMsgNotRegular = 401,
  kMsgNoStatus = 402,
  kMsgNoAccess = 403,
  kMsgPvtPerms = 404,
  kMsgPerms = 405,
  kMsgOwner = 406,
  kMsgRsa512 = 408,
  kMsgRsa1024 = 409,
  kMsgUnknownType = 410,
  kMsgPvtFile = 411,
  kMsgFromConfig = 412,
  kMsgFromOption = 413,
  kMsgPubFile = 415,
  kMsgPaired = 416,
  kMsgNotPaired = 417,
  kMsgThlHead = 418,
  kMsgThlFile = 419,
  kMsgIdentity = 420,
  kMsgTrusted = 421,
  kMsgNotTrusted = 422,
  kMsgWrongKey = 423,
  kMsgDone = 424,
  kMsgDescription = 426,
  kMsgUsage = 427,
  kMsgSummary = 428,
  kMsgPurpose = 434,
  kMsgParity = 436,
  kMsgOmitted = 437,
  kMsgKeyInError = 438,
  kMsgCorrupt = 439,
  kMsgThlProblem = 441,
  kMsgConfigAccess = 455,
  kMsgBadOption = 459,
  kMsgUnexpected = 461,
  kMsgInterfaces = 462,
  kMsgMemory = 463,
  kMsgTwice = 464,
  kMsgOwnerBin = 466,
  kMsgThlUnverified = 467,
  kMsgNoneListed = 469,
  kMsgNoneRight = 470,
  kMsgPvtProblem = 473,
  kMsgPubProblem = 474,
  kMsgTooLong = 478,
};

seccmd::Catalog g_cat(seccmd::kzseclib_source());
const char *g_cmd = "hostauthcheck";
// Both tokens are filled by hostauth_check_key and read by hostauth_verify_keys and
// hostauth_scan_thl, so the key checks have to run first. run() gives them back through
// release_keys.
sec_buffer_t g_pubkey = nullptr;
sec_buffer_t g_pvtkey = nullptr;

// A help text on standard output, whatever the output mode.
const seccmd::MsgPrinter plain(g_cat, seccmd::MsgStream::kStdout, seccmd::kFlushNone);

// Messages of level 9 are errors (standard error); 1 and 5 informational.
void status_line(int msgnum, int level) {
  if (level == 9)
    kzhas_cmd_print_errmsg(g_cat, g_cmd, msgnum);
  else
    kzhas_cmd_print_msg(g_cat, g_cmd, level, msgnum);
}

// Returns 0 or the number of the first test that fails: 21 not there, 12 no access, 7 not a
// regular file, 5 empty, 36 other permission bits, 31 another owner. Callers go on after 31 and
// 36. The mode is tested before the owner, so a file with both wrong reports just 36.
int hostauth_stat_file(const char *path, mode_t mode, bool owner_bin) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    switch (errno) {
      case ENOENT: return 21;
      case ENOMEM: case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 37;
      case EACCES: return 12;
      default: return 23;
    }
  }
  if (!S_ISREG(st.st_mode)) return 7;
  if (st.st_size == 0) return 5;
  if ((st.st_mode & 0777) != mode) return 36;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the 16384 bytes to fall back on. The
  // name in pw points into this buffer, so buf must live until the comparison is done.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw {}, *found = nullptr;
  // getpwuid_r also returns 0 for a user id without an entry and shows it by a null found; the
  // name comparison is then passed over.
  if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    if (std::strcmp(found->pw_name, owner_bin ? "bin" : "root") != 0)
      return 31;
  }
  return 0;
}

// The status line of a file check's result.
void stat_status(int rc, bool private_key, bool default_config) {
  // Only words the result; the caller decides from the same number whether to go on. Level 5 does
  // not mean the run continues: 12 is printed at that level and still ends it.
  switch (rc) {
    case 0: status_line(kMsgAvailable, 1); break;
    case 5: status_line(kMsgEmpty, 9); break;
    case 7: status_line(kMsgNotRegular, 9); break;
    case 12: status_line(kMsgNoAccess, 5); break;
    case 21: status_line(kMsgMissing, 9); break;
    case 31: status_line(default_config ? kMsgOwnerBin : kMsgOwner, 5); break;
    case 36: status_line(private_key ? kMsgPvtPerms : kMsgPerms, 5); break;
    case 37: status_line(kMsgNoStatus, 9); break;
    default: status_line(kMsgNoStatus, 5); break;
  }
}

// Prints the key type and returns 0, or returns 21, which becomes exit code 20. It serves both the
// type set in the configuration and the type found in each key file.
int key_type_line(kz_int32_t type) {
  if (type == 8193) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgRsa512);
    return 0;
  }
  if (type == 8194) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgRsa1024);
    return 0;
  }
  kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnknownType);
  return 21;
}

int hostauth_check_config() {
  const char *name = casd__get_cfg_fname();
  kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgConfigFile, name);
  bool dflt = std::strcmp(name, kDefaultConfig) == 0;
  int rc = hostauth_stat_file(name, 0444, dflt);
  stat_status(rc, false, dflt);
  // A wrong owner or mode has been reported by now but does not keep the file from being read;
  // every other failure ends the check here.
  if (rc != 0 && rc != 31 && rc != 36)
    return rc;
  rc = casd__read_cfg();
  if (rc == 6) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "casd__read_cfg", 6, "hostauth_check_config");
    return 6;
  }
  if (rc == 21) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgConfigAccess, g_cmd, name);
    return 21;
  }
  return key_type_line(cas__hba_key_generation_method);
}

// Prints a message for result 6 only; other failures are left to the caller, which knows the name
// of the step.
int hostauth_set_envir(const char *variable, const std::string &path) {
  int rc = seccmd::set_file_env(variable, path);
  if (rc == 6)
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgNoMemory, "hostauth_set_envir", 4097);
  return rc;
}

int hostauth_set_hba_config(const char *pvt, const char *pub, const char *thl) {
  if (!(thl != nullptr && (pvt != nullptr || pub != nullptr))) {
    int rc = casd__read_cfg();
    if (rc == 6) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "casd__read_cfg", 6, "hostauth_set_hba_config");
      return 6;
    }
    if (rc == 21) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgConfigAccess, g_cmd, casd__get_cfg_fname());
      return 21;
    }
  }
  // An option wins over the configured name, and that over the default: with -q /tmp/k the private
  // key file is /tmp/k whatever is configured. main() empties the configured names at the start,
  // so one that is never set is seen as empty here.
  auto pick = [](const char *given, const char *configured, const char *dflt) {
    return std::string(given ? given : configured[0] ? configured : dflt);
  };
  struct {
    const char *variable;
    std::string path;
    const char *name;
  } entries[] = {
      {"DIZUR_TESTING_PVTK_FILE", pick(pvt, cas__hba_private_key_fname, "/var/kz/cfg/kz_has.qkf"),
       "hostauth_set_envir(1)"},
      {"DIZUR_TESTING_PUBK_FILE", pick(pub, cas__hba_public_key_fname, "/var/kz/cfg/kz_has.pkf"),
       "hostauth_set_envir(2)"},
      {"DIZUR_TESTING_THL_FILE", pick(thl, cas__hba_trusted_host_list_fname, "/var/kz/cfg/kz_has.thl"),
       "hostauth_set_envir(3)"},
  };
  // The chosen paths are handed on through the environment. The key, pair and list checks take
  // them back with env_file, so this has to run before them.
  for (const auto &e : entries) {
    int rc = hostauth_set_envir(e.variable, e.path);
    // No message here, as hostauth_set_envir has already printed one for this result.
    if (rc == 6)
      return 6;
    if (rc != 0) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, e.name, rc, "hostauth_set_hba_config");
      return rc;
    }
  }
  return 0;
}

std::string env_file(const char *variable) {
  // secure_getenv gives null for an unset variable and also in a set-user-ID run. Both become an
  // empty name, because a std::string must not be built from a null pointer.
  const char *v = secure_getenv(variable);
  return v ? v : "";
}

// The private (which 1) or public (2) key file check.
int hostauth_check_key(int which, bool given) {
  const bool pvt = which == 1;
  const char *step = pvt ? "hostauth_check_pvtkey" : "hostauth_check_pubkey";
  const char *option = pvt ? "-q" : "-p";
  const int problem = pvt ? kMsgPvtProblem : kMsgPubProblem;
  std::string name = env_file(pvt ? "DIZUR_TESTING_PVTK_FILE" : "DIZUR_TESTING_PUBK_FILE");
  kzhas_cmd_print_msg(g_cat, g_cmd, 1, pvt ? kMsgPvtFile : kMsgPubFile, name.c_str());
  if (given)
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgFromOption, option);
  else
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgFromConfig);
  int rc = hostauth_stat_file(name.c_str(), pvt ? 0400 : 0444, false);
  stat_status(rc, pvt, false);
  // With a wrong owner or mode the key is still loaded. Any other result ends the check with a
  // second message, which carries the file's name and the option that sets it.
  if (rc != 0 && rc != 31 && rc != 36) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, problem, g_cmd, name.c_str(), option);
    return rc;
  }
  // A reference to the global, so that a key that passes stays there for the pair test and the
  // list scan.
  sec_buffer_t &key = pvt ? g_pvtkey : g_pubkey;
  rc = sec_get_localhost_token(which, &key);
  switch (rc) {
    case 0: {
      kz_int32_t len = 0;
      sec_host_token_s *parsed = nullptr;
      // The token is parsed just to learn its type. The parsed form is released at once, the token
      // itself only when the type or the parsing fails.
      rc = sec_parse_host_token(key, &len, &parsed);
      if (rc != 0) {
        kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "sec_parse_host_token", rc, step);
        sec_release_host_token(&key);
        return rc;
      }
      kz_int32_t type = static_cast<kz_int32_t>(parsed->sht_type);
      sec_release_parsed_token(&parsed);
      rc = key_type_line(type);
      if (rc != 0)
        sec_release_host_token(&key);
      return rc;
    }
    // Three results become one: returned as they are, 12 would give exit code 10 and 6 would give
    // 127, but 21 gives 20, a configuration error.
    case 6: case 12: case 21:
      kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgCorrupt);
      kzhas_cmd_print_errmsg(g_cat, g_cmd, problem, g_cmd, name.c_str(), option);
      return 21;
    case 26:
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgI18n, g_cmd);
      return 26;
    case 30:
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgNoLock, g_cmd);
      return 30;
    default:
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "sec_get_localhost_token", rc, step);
      return rc;
  }
}

// Any fixed text of 78 characters: both ends of the round trip use it.
constexpr char kTestText[] = "Host based authentication key pair test: encrypted with one key, read w/ other";
static_assert(sizeof(kTestText) - 1 == 78);

// The key blob of a token, checked before the RSA routine reads it: the
// routine follows the blob's own lengths, so a damaged key file would have it
// read past the blob.
bool blob_of(sec_buffer_t token, const unsigned char **blob) {
  if (token == nullptr || token->value == nullptr || token->length <= 8)
    return false;
  // The blob starts after the token's first 8 bytes, so a token of length 140 has 132 bytes
  // checked; the length test above keeps this difference positive. *blob points into the token,
  // which must therefore outlive it.
  const auto *b = static_cast<const unsigned char *>(token->value) + 8;
  if (NiBO_rsaCheckKey(b, static_cast<std::size_t>(token->length - 8)) != 1)
    return false;
  *blob = b;
  return true;
}

// Sends a text through the key of token1, then through that of token2, and compares. 0 means it
// came back unchanged, 27 that it differs, 29 that a key cannot be used or the lengths do not
// match. The order of the arguments sets the direction.
int hostauth_encrypt_test(sec_buffer_t token1, sec_buffer_t token2) {
  const unsigned char *key1 = nullptr, *key2 = nullptr;
  if (!blob_of(token1, &key1) || !blob_of(token2, &key2))
    return 29;
  // Bytes 1 and 2 of the blob are the key length in bits, high byte first: 0x04 0x00 is 1024, and
  // (1024 + 7) / 8 gives 128 bytes.
  int len = ((key1[1] << 8 | key1[2]) + 7) / 8;
  // A length of 3 or more makes chunk at least 1, without which the loop below would not advance.
  if (len < 3 || len != ((key2[1] << 8 | key2[2]) + 7) / 8)
    return 29;
  // Two bytes of each block are not text: the leading 0 and the closing 0xFF. With a 128-byte key
  // a chunk is 126, so the 256 bytes travel as 126, 126 and 4. The test text fills the first 78 of
  // them and zeros the other 178.
  const std::size_t total = 256, chunk = static_cast<std::size_t>(len) - 2;
  unsigned char text[total] = {};
  std::memcpy(text, kTestText, sizeof(kTestText) - 1);
  std::vector<unsigned char> output;
  std::vector<unsigned char> block(static_cast<std::size_t>(len)), work(static_cast<std::size_t>(len));
  for (std::size_t at = 0; at < total; at += chunk) {
    std::size_t n = std::min(chunk, total - at);
    std::fill(block.begin(), block.end(), 0);
    // Byte 0 stays 0, so the block, read high byte first, is a number below any modulus that fills
    // len bytes, as RSA requires.
    std::memcpy(block.data() + 1, text + at, n);
    block[static_cast<std::size_t>(len) - 1] = 0xFF;
    if (NiBO_rsa(key1, block.data()) != len)
      return 29;
    work = block;
    if (NiBO_rsa(key2, work.data()) != len)
      return 29;
    // Only the n text bytes are kept, without the framing bytes or the padding of a short last
    // block, so output lines up with text byte for byte.
    output.insert(output.end(), work.begin() + 1, work.begin() + 1 + static_cast<long>(n));
  }
  return output.size() == total && std::memcmp(output.data(), text, total) == 0 ? 0 : 27;
}

// Needs both tokens loaded. The public key followed by the private one must restore the text; if
// not, the 27 or 29 goes back to run() and ends as exit code 20.
int hostauth_verify_keys() {
  std::string pvt = env_file("DIZUR_TESTING_PVTK_FILE"), pub = env_file("DIZUR_TESTING_PUBK_FILE");
  int rc = hostauth_encrypt_test(g_pubkey, g_pvtkey);
  if (rc != 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 5, kMsgNotPaired);
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgParity, g_cmd, pvt.c_str(), pub.c_str(), "-q", "-p");
    return rc;
  }
  // The same keys in the other order. A failure is printed at level 3, not as an error, and
  // returns 0, so the list checks still follow.
  if (hostauth_encrypt_test(g_pvtkey, g_pubkey) != 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 5, kMsgNotPaired);
    kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgParity, g_cmd, pvt.c_str(), pub.c_str(), "-q", "-p");
    return 0;
  }
  kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgPaired);
  return 0;
}

int hostauth_check_thl(bool given) {
  std::string name = env_file("DIZUR_TESTING_THL_FILE");
  kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgThlFile, name.c_str());
  if (given)
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgFromOption, "-t");
  else
    kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgFromConfig);
  int rc = hostauth_stat_file(name.c_str(), 0444, false);
  stat_status(rc, false, false);
  // An empty list file is to count as attention: exit_class turns 5 into 20 but 1 into 10.
  if (rc == 5)
    rc = 1;
  if (rc == 0 || rc == 31 || rc == 36)
    return 0;
  kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgThlProblem, g_cmd, name.c_str(), "-t");
  return rc;
}

// Looks up the token listed for each local identity and compares it with the local public key.
// Missing identities and other keys are only counted, and the verdict is drawn after the loop; any
// other lookup failure stops the scan.
int hostauth_scan_thl() {
  std::string thl = env_file("DIZUR_TESTING_THL_FILE"), pub = env_file("DIZUR_TESTING_PUBK_FILE");
  sec_locid_s *list = nullptr;
  int rc = sec_get_locid_list(&list, 0);
  if (rc == 6) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgMemory, g_cmd);
    return 6;
  }
  // A null list with result 0 is caught here too. The loop would otherwise count nothing, and the
  // verdict would blame the list file through kMsgNoneListed.
  if (rc == 10 || (rc == 0 && list == nullptr)) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgInterfaces, g_cmd);
    return 10;
  }
  if (rc != 0) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "sec_get_locid_list", rc, "hostauth_scan_thl");
    return rc;
  }
  int listed = 0, right = 0, wrong = 0, missing = 0;
  for (sec_locid_s *id = list; id != nullptr; id = id->sls_next) {
    sec_buffer_t token = nullptr;
    rc = sec_get_host_token(id->sls_name, &token);
    if (rc == 0) {
      kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgIdentity, id->sls_name);
      listed++;
      if (g_pubkey != nullptr && hostauth::same_token(token, g_pubkey)) {
        right++;
        kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgTrusted);
      } else {
        wrong++;
        kzhas_cmd_print_msg(g_cat, g_cmd, 5, kMsgWrongKey);
      }
      sec_release_host_token(&token);
      continue;
    }
    if (rc == 16) {
      kzhas_cmd_print_msg(g_cat, g_cmd, 1, kMsgIdentity, id->sls_name);
      kzhas_cmd_print_msg(g_cat, g_cmd, 5, kMsgNotTrusted);
      missing++;
      continue;
    }
    if (rc == 12 || rc == 21) {
      kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgCorrupt);
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgThlUnverified, g_cmd, thl.c_str());
    } else if (rc == 6) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgMemory, g_cmd);
    } else if (rc == 26) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgI18n, g_cmd);
    } else {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUnexpected, g_cmd, "sec_get_host_token", rc, "hostauth_scan_thl");
    }
    // The failures above leave the loop early, so the identity list has to be given back here as
    // well.
    sec_release_locid_list(list);
    return rc;
  }
  sec_release_locid_list(list);
  // The gravest finding is tested first and only one is summed up. With one identity right, one
  // wrong and one missing, listed is 2 and right is 1, so kMsgKeyInError is printed and 1
  // returned. With two wrong and one missing, right is 0 and the result is 27.
  if (listed == 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgNoneListed, g_cmd, thl.c_str(), "-t");
    return 16;
  }
  if (right == 0) {
    kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgNoneRight, g_cmd, thl.c_str(), pub.c_str(), "-t", "-p");
    return 27;
  }
  if (wrong > 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgKeyInError, g_cmd, thl.c_str(), pub.c_str(), "-t", "-p");
    return 1;
  }
  if (missing > 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 3, kMsgOmitted, g_cmd, thl.c_str(), "-t");
    return 1;
  }
  return 0;
}

// Turns a check's result into the exit code. 16 becomes 20 only with last set, that is from the
// list scan, where it means that no identity at all is listed. Numbers without a case, such as 6,
// 26 or 30, give 127.
int exit_class(int rc, bool last) {
  switch (rc) {
    case 0: return 0;
    case 16: return last ? 20 : 10;
    case 1: case 12: return 10;
    case 5: case 7: case 10: case 21: case 27: case 29: case 37: return 20;
    default: return 127;
  }
}

// Follows the message about the option itself and goes out as an error; -h prints the same two
// texts on standard output and returns 0.
int usage_error() {
  kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgDescription, g_cmd);
  kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgUsage);
  return 127;
}

void release_keys() {
  sec_release_host_token(&g_pubkey);
  sec_release_host_token(&g_pvtkey);
}

// Reads the options, runs the checks and returns the exit code. Options act as getopt meets them:
// -h, -m or -s returns before later ones are looked at, and a bad option ahead of them ends in the
// usage error instead.
int run(int argc, char **argv) {
  seccmd::HasOutput &o = seccmd::g_has_output;
  const char *pub = nullptr, *pvt = nullptr, *thl = nullptr;
  bool seen_b = false, seen_e = false, seen_l = false;
  // Turns off getopt's own messages; an unknown option or a missing argument comes back as '?' and
  // is reported by the default case.
  opterr = 0;
  int c;
  // Keeps optarg without copying it, as it points into argv, which outlives the run. Null means
  // the option was not given; that is how a repeat is noticed and how the checks below learn where
  // a path came from.
  auto file_arg = [&](const char **to, const char *name) {
    if (*to != nullptr) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgTwice, g_cmd, name);
      return false;
    }
    if (optarg[0] == '\0') {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgBadOption, g_cmd);
      return false;
    }
    if (std::strlen(optarg) > seccmd::kMaxPath) {
      kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgTooLong, g_cmd, name, static_cast<int>(seccmd::kMaxPath));
      return false;
    }
    *to = optarg;
    return true;
  };
  while ((c = getopt(argc, argv, "bde:hl:mp:q:st:")) != -1) {
    bool ok = true;
    switch (c) {
      case 'b':
        if (seen_b) {
          kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgTwice, g_cmd, "-b");
          ok = false;
        }
        seen_b = true;
        o.summaryout = 1;
        break;
      case 'd':
        return 0;
      case 'e':
        if (seen_e) {
          kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgTwice, g_cmd, "-e");
          ok = false;
        } else if (optarg[0] == '\0') {
          kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgBadOption, g_cmd);
          ok = false;
        } else if (seccmd::kzhas_cmd_parse_filtered_msgs(g_cat, g_cmd, optarg) != 0) {
          ok = false;
        } else {
          o.filtlist = optarg;
        }
        seen_e = true;
        break;
      case 'h':
        plain(kMsgDescription, g_cmd);
        plain(kMsgUsage);
        return 0;
      case 'l':
        if (seen_l) {
          kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgTwice, g_cmd, "-l");
          ok = false;
        } else if (optarg[0] < '1' || optarg[0] > '4' || optarg[1] != '\0') {
          kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgBadOption, g_cmd);
          ok = false;
        } else {
          // The argument is a single digit by now: "3" gives level 3, while "0", "5" and "12" were
          // refused above.
          o.probeout = 1;
          o.outlevel = optarg[0] - '0';
        }
        seen_l = true;
        break;
      case 'm':
        plain(kMsgDescription, g_cmd);
        plain(kMsgPurpose);
        return 0;
      case 'p': ok = file_arg(&pub, "-p"); break;
      case 'q': ok = file_arg(&pvt, "-q"); break;
      case 's':
        plain(kMsgSummary, g_cmd);
        return 0;
      case 't': ok = file_arg(&thl, "-t"); break;
      default:
        kzhas_cmd_print_errmsg(g_cat, g_cmd, kMsgBadOption, g_cmd);
        ok = false;
        break;
    }
    if (!ok) {
      o.probeout = 0;  // the description and usage go out plain
      return usage_error();
    }
  }
  // -l wins over -b, in whichever order they were given.
  if (o.probeout && o.summaryout)
    o.summaryout = 0;
  kzhas_cmd_print_msg(g_cat, g_cmd, 2, kMsgDescription, g_cmd);
  kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgBanner);
  kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgKeysHead);

  // The order matters: the configuration supplies the paths, the paths lead to the key files, and
  // the pair test and list scan need the loaded keys. Each step runs only if the one before it
  // gave 0, so rc keeps the first failure.
  int rc = hostauth_check_config();
  if (rc == 0) rc = hostauth_set_hba_config(pvt, pub, thl);
  if (rc == 0) rc = hostauth_check_key(1, pvt != nullptr);
  if (rc == 0) rc = hostauth_check_key(2, pub != nullptr);
  if (rc == 0) rc = hostauth_verify_keys();
  if (rc == 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgThlHead);
    rc = hostauth_check_thl(thl != nullptr);
  }
  if (rc != 0) {
    kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgDone);
    release_keys();
    // The flag is false because the list has not been scanned yet; a 16 on this path gives 10, not
    // 20.
    return exit_class(rc, false);
  }
  rc = hostauth_scan_thl();
  kzhas_cmd_print_msg(g_cat, g_cmd, 0, kMsgDone);
  release_keys();
  return exit_class(rc, true);
}

}  // namespace

int main(int argc, char **argv) {
  cas__hba_private_key_fname[0] = cas__hba_public_key_fname[0] = cas__hba_trusted_host_list_fname[0] = '\0';
  g_cmd = seccmd::base_name(argv[0]);
  seccmd::kzhas_cmd_open_msgcat(g_cat);
  // run() returns on each of its paths rather than calling exit, so the catalog is closed here
  // whatever the result.
  int rc = run(argc, argv);
  g_cat.close();
  return rc;
}
