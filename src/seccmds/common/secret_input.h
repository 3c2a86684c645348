// Secret values the key-file commands take: a key in hexadecimal text given
// as "-" (one line of standard input), "@path" (the first line of a file) or,
// for old scripts, the text itself. Whatever held the secret is zeroed when
// it is no longer needed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace seccmd {

// Bytes that are zeroed before their storage is given back.
class Secret {
 public:
  Secret() = default;
  ~Secret() { wipe(); }
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  void wipe();
  // Replaces the content (the old bytes zeroed first).
  void assign(const char *data, std::size_t n);
  const char *data() const { return bytes_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A NUL-terminated view (the storage keeps one byte more).
  const char *c_str() const { return bytes_.empty() ? "" : bytes_.data(); }

 private:
  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

enum class SecretRead { kOk, kTooLong, kUnreadable };

// Reads the option argument as described above into *out, at most max
// characters (a trailing line end is dropped); *where names the source for
// messages ("standard input", the path, or "the command line").
SecretRead read_secret_arg(const char *arg, std::size_t max, Secret *out, std::string *where);

}  // namespace seccmd
