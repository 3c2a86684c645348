// Helpers shared by the message security library's tests: a private
// directory, whole-file bytes, hand-built typed key file images, keys built
// from bytes, the thread's recorded error, and a child process run as
// another user.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/support/oracle.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mss/mss.h"

namespace msstest {

using Bytes = std::vector<unsigned char>;
using ha::crypto::test::fromHex;
using ha::crypto::test::toHex;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kz_mss.XXXXXX").string();
    if (char *p = ::mkdtemp(tmpl.data()))
      path_ = p;
    ::chmod(path_.c_str(), 0755);  // other users' children must reach files inside
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Names of the directory's entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline void write_file(const std::string &path, const Bytes &b, mode_t mode = 0600) {
  ::unlink(path.c_str());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  ::chmod(path.c_str(), mode);
}

inline Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline mode_t file_mode(const std::string &path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline void put_be16(Bytes &b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

inline void put_be32(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<unsigned char>(v >> s));
}

struct Record {
  std::int32_t version;
  Bytes value;
};

// A typed key file built by hand from the documented layout, its check sum
// made by the independent MD5 of the test oracle. Fields can be overridden
// to build damaged files whose check sum still matches.
struct FileLayout {
  std::uint32_t type = SEC_C_KEYTYPE_DES_MD5;
  std::vector<Record> records;  // in file order
  std::uint16_t format = 1;
  std::uint16_t header_size = 40;
  std::int64_t count = -1;      // -1: the number of records
  std::int64_t body_size = -1;  // -1: the real body size
  std::uint32_t reserved = 0;
  Bytes trailer;                // bytes after the records, inside the body
};

inline Bytes build_file(const FileLayout &s) {
  Bytes body;
  for (const Record &r : s.records) {
    put_be32(body, static_cast<std::uint32_t>(r.version));
    put_be32(body, static_cast<std::uint32_t>(r.value.size()));
    body.insert(body.end(), r.value.begin(), r.value.end());
  }
  body.insert(body.end(), s.trailer.begin(), s.trailer.end());
  Bytes head = {0x4B, 0x5A, 0x54, 0x4B};
  put_be16(head, s.format);
  put_be16(head, s.header_size);
  put_be32(head, s.type);
  put_be32(head, static_cast<std::uint32_t>(s.count >= 0 ? s.count : static_cast<std::int64_t>(s.records.size())));
  put_be32(head, static_cast<std::uint32_t>(s.body_size >= 0 ? s.body_size : static_cast<std::int64_t>(body.size())));
  put_be32(head, s.reserved);
  Bytes summed = head;
  summed.insert(summed.end(), body.begin(), body.end());
  Bytes digest = ha::crypto::test::osslMd5(summed);
  Bytes file = head;
  file.insert(file.end(), digest.begin(), digest.end());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A key pointing at the caller's bytes (for calls that only read the key).
inline sec_key_s key_of(std::uint32_t type, std::int32_t version, Bytes &value) {
  return sec_key_s{type, version, static_cast<kz_int32_t>(value.size()), value.data(), nullptr};
}

inline Bytes value_of(const sec_key_s &k) {
  const auto *p = static_cast<const unsigned char *>(k.value);
  return Bytes(p, p + k.length);
}

inline Bytes pattern(std::size_t n, unsigned char seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i++)
    b[i] = static_cast<unsigned char>(seed + i * 13);
  return b;
}

// The calling thread's recorded error: its code and the "2650-nnn" id that
// begins its text, and the whole formatted text an administrator reads.
struct Recorded {
  int code = 0;
  std::string id;
  std::string message;
};

inline Recorded recorded() {
  Recorded r;
  cu_error_t *err = nullptr;
  if (cu_get_error_1(&err) != 0 || err == nullptr)
    return r;
  r.code = err->cu_error_id;
  std::string def = err->cu_msg_default != nullptr ? err->cu_msg_default : "";
  r.id = def.substr(0, 8);
  char *text = nullptr;
  if (cu_get_errmsg_1(err, &text) == 0 && text != nullptr) {
    r.message = text;
    cu_rel_errmsg_1(text);
  }
  cu_rel_error_1(err);
  return r;
}

// Runs fn in a child process as user and group `uid` (nobody by default);
// the child's exit status is fn's result (0 to 255), or -1 when the child
// died otherwise. Needs root.
inline int run_as(uid_t uid, const std::function<int()> &fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
      ::_exit(250);
    ::_exit(fn() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

constexpr uid_t kNobody = 65534;

}  // namespace msstest
