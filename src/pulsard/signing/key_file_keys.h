// Reading the daemon's typed key file through the message security library:
// the newest key's version, and every key of the file.
//
// No messages here: results carry the library's codes for the caller to report.
// Blocking: the library waits up to about two seconds for the file lock. Main
// thread only (the results are not shared).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/kz_mss/mss_key.h"

// The library's codes for a file that is missing, locked, damaged or not
// permitted (the daemon reports them all as "unable to read the key file").
bool key_file_unreadable_code(int code);

// The version of the key file's newest (active) key, or -1 with the library's
// code in code.
int read_newest_key_version(const std::string& path, int& code);

// Every key of a key file, newest first, owned by the object and released
// (zeroed) with it.
class KeyFileKeys {
 public:
  enum class Failure {
    kNone,
    kUnreadable,  // code holds the library's result; a count below 1 gives code 0
    kNoMemory,    // the file kept growing between the two reads: attempts tries
    kOther,       // another library failure; code holds it
  };

  KeyFileKeys() = default;
  ~KeyFileKeys();
  KeyFileKeys(const KeyFileKeys&) = delete;
  KeyFileKeys& operator=(const KeyFileKeys&) = delete;

  // Reads every key of path (the library's two-call read, retried while the
  // file grows, at most 3 times). False with failure, code and attempts set.
  bool read(const std::string& path);

  std::size_t count() const { return count_; }
  sec_key_s& key(std::size_t i) { return keys_[i]; }

  Failure failure() const { return failure_; }
  int code() const { return code_; }
  int attempts() const { return attempts_; }

 private:
  void release();

  void* buffer_ = nullptr;
  sec_key_s* keys_ = nullptr;
  std::size_t count_ = 0;
  Failure failure_ = Failure::kNone;
  int code_ = 0;
  int attempts_ = 0;
};
