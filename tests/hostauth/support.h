// Helpers shared by the host authentication tests: a private directory,
// byte-exact file fixtures, big-endian record builders and the thread's
// recorded error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace hatest {

using Bytes = std::vector<unsigned char>;

using TempDir = kz::test::TempDir;

inline void write_file(const std::string &path, const Bytes &b, mode_t mode = 0444) {
  ::unlink(path.c_str());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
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

inline void put_be32(Bytes &b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v >> 24));
  b.push_back(static_cast<unsigned char>(v >> 16));
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

inline std::uint32_t get_be32(const Bytes &b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// One list record written by hand, byte for byte: size word, length word,
// magic, active flag, key type, key length, name length, name, NUL, key; a
// slot larger than the record is padded with zeros.
inline Bytes thl_record(const std::string &name, std::uint32_t type, const Bytes &key, std::uint32_t active = 2,
                        std::uint32_t slot = 0) {
  std::uint32_t size = 28 + static_cast<std::uint32_t>(name.size()) + 1 + static_cast<std::uint32_t>(key.size());
  Bytes b;
  put_be32(b, slot != 0 ? slot : size);
  put_be32(b, size);
  put_be32(b, 0xC5EC0001u);
  put_be32(b, active);
  put_be32(b, type);
  put_be32(b, static_cast<std::uint32_t>(key.size()));
  put_be32(b, static_cast<std::uint32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), key.begin(), key.end());
  if (slot > size)
    b.resize(slot, 0);
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes key_bytes(std::size_t n, unsigned char seed) {
  Bytes k(n);
  for (std::size_t i = 0; i < n; i++)
    k[i] = static_cast<unsigned char>(seed + i * 7);
  return k;
}

// The calling thread's recorded error: code, catalog message number and the
// first line of its default text.
struct Recorded {
  int code = 0;
  int msgnum = 0;
  std::string first_line;
  std::string message;  // the formatted text an administrator would read
};

inline Recorded recorded_error() {
  Recorded r;
  cu_error_t *err = nullptr;
  if (cu_get_error_1(&err) != 0 || err == nullptr)
    return r;
  r.code = err->cu_error_id;
  r.msgnum = err->cu_msg_num;
  std::string def = err->cu_msg_default != nullptr ? err->cu_msg_default : "";
  r.first_line = def.substr(0, def.find('\n'));
  char *text = nullptr;
  if (cu_get_errmsg_1(err, &text) == 0 && text != nullptr) {
    r.message = text;
    cu_rel_errmsg_1(text);
  }
  cu_rel_error_1(err);
  return r;
}

// The "2650-nnn" id at the start of the recorded message.
inline std::string recorded_id() {
  Recorded r = recorded_error();
  return r.first_line.substr(0, 8);
}

}  // namespace hatest
