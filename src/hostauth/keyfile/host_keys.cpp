#include "hostauth/keyfile/host_keys.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/common/byte_order.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/keyfile/keyfile_codec.h"
#include "hostauth/keyfile/keyfile_format.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/token/host_token.h"
#include "hostauth/token/host_token_codec.h"

using namespace hostauth;

namespace {

ssize_t read_fully(int fd, void *buf, std::size_t len, int *err) {
  auto *p = static_cast<unsigned char *>(buf);
  std::size_t got = 0;
  *err = 0;
  while (got < len) {
    ssize_t n = read(fd, p + got, len - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *err = errno;
      return -1;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

kz_int32_t sec__get_keyfile_name(int tok_type, char **filename) {
  static const char *kFunc = "sec__get_keyfile_name";
  if (tok_type != kKeyfilePrivate && tok_type != kKeyfilePublic)
    return err_param(kInternal, kFunc, 1, static_cast<std::uint32_t>(tok_type));
  if (filename == nullptr || *filename != nullptr)
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(filename));
  // Test switches: never honoured for a set-user-id program.
  const char *name = secure_getenv(tok_type == kKeyfilePrivate ? kPrivateKeyEnv : kPublicKeyEnv);
  if (name == nullptr)
    name = tok_type == kKeyfilePrivate ? kPrivateKeyDefault : kPublicKeyDefault;
  // A name cut to the block would name another file, whose key or list
  // would then be trusted or overwritten.
  if (std::strlen(name) >= static_cast<std::size_t>(kNameBlock))
    return err_file(kFileBad, name, ENAMETOOLONG);
  auto *block = static_cast<char *>(std::calloc(1, kNameBlock));
  if (block == nullptr)
    return err_nomem(kFunc, kNameBlock);
  std::strcpy(block, name);
  *filename = block;
  return 0;
}

kz_int32_t sec__create_hostid_token(const unsigned char *hostid, kz_int32_t id_length, kz_int32_t tok_type,
                                    sec_buffer_t *htoken) {
  static const char *kFunc = "sec__create_hostid_token";
  if (hostid == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (id_length <= 0)
    return err_param(kInternal, kFunc, 2, static_cast<std::uint32_t>(id_length));
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kInternal, kFunc, 4, reinterpret_cast<std::uintptr_t>(htoken));
  sec_buffer_t t = new_token(static_cast<std::uint32_t>(tok_type), hostid, static_cast<std::size_t>(id_length));
  if (t == nullptr)
    return err_nomem(kFunc, id_length + 8L);
  *htoken = t;
  return 0;
}

kz_int32_t sec_get_localhost_token(int tok_type, sec_buffer_t *htoken) {
  static const char *kFunc = "sec_get_localhost_token";
  if (tok_type != kKeyfilePrivate && tok_type != kKeyfilePublic)
    return err_param(kBadArg, kFunc, 1, static_cast<std::uint32_t>(tok_type));
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  char *file = nullptr;
  int rc = sec__get_keyfile_name(tok_type, &file);
  if (rc != 0)
    return rc;
  int fd = -1;
  rc = open_and_lock(file, false, &fd, kFunc);
  if (rc != 0) {
    sec__safe_free(file, kNameBlock);
    return rc;
  }

  unsigned char head[kKeyfileHeaderSize];
  int err = 0;
  ssize_t n = read_fully(fd, head, sizeof(head), &err);
  KeyfileHeader h = keyfile_decode_header(head);
  unsigned char *key = nullptr;
  if (n != static_cast<ssize_t>(sizeof(head)) || !keyfile_header_is_valid(h)) {
    rc = err_file(kFileBad, file, err);
  } else {
    key = static_cast<unsigned char *>(std::malloc(h.length));
    if (key == nullptr) {
      rc = err_nomem(kFunc, h.length);
    } else {
      n = read_fully(fd, key, h.length, &err);
      if (n != static_cast<ssize_t>(h.length))
        rc = err_file(kFileBad, file, err);
    }
  }
  sec__unlock_file(fd, kFunc);
  sec__close_file(&fd);
  if (rc == 0)
    rc = sec__create_hostid_token(key, static_cast<kz_int32_t>(h.length), static_cast<kz_int32_t>(h.type), htoken);
  if (key != nullptr)
    sec__safe_free(key, h.length);
  sec__safe_free(file, kNameBlock);
  return rc;
}

kz_int32_t sec__record_hostid_token(sec_buffer_t htoken, const char *filename, int fildes) {
  static const char *kFunc = "sec__record_hostid_token";
  if (htoken == nullptr || htoken->value == nullptr ||
      !token_is_valid(static_cast<const unsigned char *>(htoken->value), static_cast<std::size_t>(htoken->length)) ||
      htoken->length <= 8)
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(htoken));
  if (fildes < 0)
    return err_param(kInternal, kFunc, 3, static_cast<std::uint32_t>(fildes));
  const auto *tok = static_cast<const unsigned char *>(htoken->value);
  std::uint32_t keylen = static_cast<std::uint32_t>(htoken->length) - 8;
  unsigned char head[kKeyfileHeaderSize];
  keyfile_encode_header(head, token_type(tok), keylen);
  int rc = sec__seek_in_file(fildes, 0, SEEK_SET, kFunc, nullptr);
  if (rc == 0)
    rc = sec__write_to_file(filename, fildes, head, sizeof(head), kFunc);
  if (rc == 0)
    rc = sec__write_to_file(filename, fildes, tok + 8, keylen, kFunc);
  // A key not known to be on disk is not reported as written: a crash would
  // leave the node with a key its peers were never given, or none.
  if (rc == 0 && fdatasync(fildes) != 0)
    rc = err_internal(kInternal, "fdatasync", errno, kFunc);
  return rc;
}

kz_int32_t sec_print_localhost_token(char **idhex, char **methname) {
  static const char *kFunc = "sec_print_localhost_token";
  if (idhex == nullptr || *idhex != nullptr)
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(idhex));
  if (methname == nullptr || *methname != nullptr)
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(methname));
  sec_buffer_t pub = nullptr;
  int rc = sec_get_localhost_token(kKeyfilePublic, &pub);
  if (rc != 0)
    return rc;
  rc = sec_print_host_token(pub, idhex, methname);
  sec_release_host_token(&pub);
  return rc;
}

kz_int32_t sec__replace_keyfile(const char *filename, int tok_type, sec_buffer_t htoken) {
  static const char *kFunc = "sec__replace_keyfile";
  if (filename == nullptr || filename[0] == '\0')
    return err_param(kInternal, kFunc, 1, 0);
  if (tok_type != kKeyfilePrivate && tok_type != kKeyfilePublic)
    return err_param(kInternal, kFunc, 2, static_cast<std::uint32_t>(tok_type));
  std::string tmp = std::string(filename) + ".XXXXXX";
  // mkostemp creates exclusively with mode 0600: a private key is never
  // readable by others, not even while it is being written.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ENOSPC)
      return err_nospace(kFunc, filename);
    return err_from_errno(e, filename, "open", kFunc);
  }
  int rc = sec__writelock_file(fd, kFunc);
  if (rc == 0)
    rc = sec__record_hostid_token(htoken, tmp.c_str(), fd);
  if (rc == 0 && fchmod(fd, tok_type == kKeyfilePrivate ? kPrivateKeyMode : kPublicKeyMode) != 0)
    rc = err_internal(kInternal, "fchmod", errno, kFunc);
  if (rc == 0 && rename(tmp.c_str(), filename) != 0)
    rc = err_from_errno(errno, filename, "rename", kFunc);
  if (rc == 0) {
    std::string dir(filename);
    int d = open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      fsync(d);
      close(d);
    }
  } else {
    unlink(tmp.c_str());
  }
  sec__unlock_file(fd, kFunc);
  close(fd);
  return rc;
}
