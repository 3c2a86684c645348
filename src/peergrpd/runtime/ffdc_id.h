// A first-failure id: the 43 characters that name one error-log entry.
// Empty means the first four characters are all zero.
#pragma once

#include <cstddef>

class FFDCID {
 public:
  static constexpr std::size_t kLength = 43;

  constexpr FFDCID() : id{} {}
  // Copies 43 characters of text; none gives the empty id.
  explicit FFDCID(const char* text) : id{} { set(text); }
  FFDCID(const FFDCID&) = default;
  FFDCID& operator=(const FFDCID&) = default;

  void clear();
  // Copy 43 characters, or clear when given none.
  void set(const char* text);
  void set(const FFDCID* other);
  bool IsEmpty() const { return id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0; }
  operator const char*() const { return id; }
  // The text of the id, cut at its first zero character (at most 43).
  const char* text(char (&buf)[kLength + 1]) const;

  char id[kLength];
};

// True when the id object is missing or empty.
inline bool IsEmpty(const FFDCID* id) { return id == nullptr || id->IsEmpty(); }
