// The daemon's owned character string: always zero-terminated, never null.
#pragma once

class String {
 public:
  // Copies text; null gives the empty text.
  String(const char* text = nullptr);
  String(const String& other);
  // n blanks (none for n <= 0).
  explicit String(int n);
  // The first n characters of text; a null or shorter text is copied only up
  // to its terminator, so the length may come out below n.
  String(const char* text, int n);
  ~String();

  String& operator=(const char* text);
  String& operator=(const String& other);

  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }

  String operator+(const String& other) const;
  String operator+(const char* other) const;

  const char* getText() const { return text; }
  operator const char*() const { return text; }
  int getLength() const { return length; }

  // A shared empty string.
  static const String kNullString;

 private:
  void assign(const char* src, int n);

  char* text;
  int length;
};
