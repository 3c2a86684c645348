// Base of most of the daemon's own classes: a class name and a magic number
// that catches the deletion of an object already deleted.
//
// A live object holds (the low 32 bits of) its own address as its magic
// number; destruction complements it. Copies get their own identity.
#pragma once

#include <cstdint>

class GSTopObject {
 public:
  explicit GSTopObject(const char* name) : classname(name), magic_number(expected()) {}
  GSTopObject(const GSTopObject& other) : classname(other.classname), magic_number(expected()) {}
  // Assignment leaves identity and name alone.
  GSTopObject& operator=(const GSTopObject&) { return *this; }
  ~GSTopObject() {
    if (!IsAlive()) reportDeadInDestructor();
    // Through volatile so the store survives the end of the object's life and a
    // second destruction sees it.
    *static_cast<volatile std::uint32_t*>(&magic_number) = ~expected();
  }

  // Replaces the stored class name (not owned: a literal).
  void SET_CLASSNAME(const char* name) { classname = name; }
  const char* ClassName() const { return classname; }

  // Returns at once on a live object; otherwise reports and stops the daemon.
  void verify_magic_number(const char* msg, const char* file, int line) const {
    if (!IsAlive()) reportDead(msg, file, line);
  }
  bool IsAlive() const {
    return *static_cast<const volatile std::uint32_t*>(&magic_number) == expected();
  }

 protected:
  // Reports a dead object and stops the daemon.
  [[noreturn]] void reportDead(const char* msg, const char* file, int line) const;

 private:
  std::uint32_t expected() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
  }
  [[noreturn]] void reportDeadInDestructor() const;

  const char* classname;
  std::uint32_t magic_number;
};
