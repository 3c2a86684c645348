// Base of most of the daemon's own classes: a class name and a magic number
// that catches the deletion of an object already deleted.
//
// A live object holds (the low 32 bits of) its own address as its magic
// number; destruction complements it. Copies get their own identity.
#pragma once

#include <cstdint>

class GSTopObject {
 public:
  explicit GSTopObject(const char* classname);
  GSTopObject(const GSTopObject& other);
  // Assignment leaves identity and name alone.
  GSTopObject& operator=(const GSTopObject&) { return *this; }
  ~GSTopObject();

  // Replaces the stored class name (not owned: a literal).
  void SET_CLASSNAME(const char* name) { classname = name; }
  const char* ClassName() const { return classname; }

  // Returns at once on a live object; otherwise reports and stops the daemon.
  void verify_magic_number(const char* msg, const char* file, int line) const;
  bool IsAlive() const;

 private:
  std::uint32_t expected() const;

  const char* classname;
  std::uint32_t magic_number;
};
