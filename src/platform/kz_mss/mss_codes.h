// Result codes of the message security library. Every call returns 0 or one
// of these after recording the calling thread's error object; codes passed up
// from the host authentication library (12, 16, 26 among them) keep their
// meaning there.
#pragma once

namespace mss {

enum Code : int {
  kOk = 0,
  kBadArg = 4,        // an argument or a key value this call cannot use
  kNoMemory = 6,      // memory, or a caller's buffer too small (two-call read)
  kVersion = 9,       // version not in the file (read, delete) or already there (write)
  kFileDamaged = 21,  // typed key file corrupt, or written by a newer library
  kInternal = 23,     // an unexpected failure of a system or cryptographic call
  kOtherType = 27,    // the file (or host key) holds another key type
  kNoLock = 30,       // the file lock was not obtained in time
  kBadSignature = 34, // the signature does not match
  kNotPermitted = 36, // access to the file denied
  kNoFile = 37,       // file missing, unreadable, holding no keys; or not creatable, no space
};

}  // namespace mss
