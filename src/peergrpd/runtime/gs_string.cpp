/*
 * Keeps each text in a heap buffer of its own, one byte longer than its length for the terminator.
 * Constructors and assignments that copy go through assign, which allocates without freeing, so
 * whoever already holds a buffer must release it.
 */
#include "peergrpd/runtime/gs_string.h"

#include <cstring>

const String String::kNullString;

void String::assign(const char* src, int n) {
  if (n < 0) n = 0;
  text = new char[n + 1];
  if (n > 0) std::memcpy(text, src, n);
  text[n] = '\0';
  length = n;
}

String::String(const char* t) { assign(t, t ? static_cast<int>(std::strlen(t)) : 0); }

String::String(const String& other) { assign(other.text, other.length); }

String::String(int n) {
  if (n < 0) n = 0;
  text = new char[n + 1];
  std::memset(text, ' ', n);
  text[n] = '\0';
  length = n;
}

String::String(const char* t, int n) {
  int have = 0;
  // strnlen stops at the terminator, so ("abc", 5) gives length 3 and nothing behind the text is
  // read.
  if (t && n > 0) have = static_cast<int>(strnlen(t, static_cast<size_t>(n)));
  assign(t, have);
}

String::~String() { delete[] text; }

String& String::operator=(const char* t) {
  if (t == text) return *this;
  // The old buffer is freed only after the copy, because t may point into it, as in s =
  // s.getText() + 1.
  char* old = text;
  assign(t, t ? static_cast<int>(std::strlen(t)) : 0);
  delete[] old;
  return *this;
}

String& String::operator=(const String& other) {
  if (&other == this) return *this;
  char* old = text;
  assign(other.text, other.length);
  delete[] old;
  return *this;
}

bool String::operator==(const String& other) const {
  return length == other.length && std::memcmp(text, other.text, length) == 0;
}

String String::operator+(const String& other) const {
  String r;
  delete[] r.text;
  r.length = length + other.length;
  r.text = new char[r.length + 1];
  std::memcpy(r.text, text, length);
  std::memcpy(r.text + length, other.text, other.length);
  r.text[r.length] = '\0';
  return r;
}

String String::operator+(const char* other) const { return *this + String(other); }
