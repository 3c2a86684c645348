// A counted, owned byte string: the base of the values clients hand to the
// daemon (member names, state values, provider messages) and of the plain
// counted strings the group layer keeps (script paths, deactivate flags).
//
// The bytes are not text: they may hold NULs and compare byte by byte. The
// base keeps one NUL behind the bytes (not part of the value). Nothing is
// ever refused: the kinds cut over-long input to their limits. Callers must
// not give a length beyond the bytes they point to. Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/trace_level.h"

class TraceStream;

using NameLen = std::uint32_t;

class STSuppNames : public GSTopObject {
 public:
  STSuppNames();
  // The first len bytes; empty for no bytes or len 0.
  STSuppNames(const char* bytes, unsigned int len);
  // The bytes of a C string up to its NUL; empty for none.
  explicit STSuppNames(const char* bytes);
  STSuppNames(const STSuppNames& other);
  virtual ~STSuppNames();

  STSuppNames& operator=(const STSuppNames& other);
  STSuppNames& operator=(const char* bytes);

  bool operator==(const STSuppNames& other) const;
  // The C string's length and bytes; bytes must not be null.
  bool operator==(const char* bytes) const;
  bool operator!=(const STSuppNames& other) const { return !(*this == other); }
  bool operator!=(const char* bytes) const { return !(*this == bytes); }

  // A new NUL-terminated copy the caller frees with delete[]; null when empty.
  // The first form also stores it in *bytes and answers the length.
  virtual NameLen GetBytes(char** bytes) const;
  virtual char* GetBytes() const;
  // Copies the bytes (no count, no NUL); answers the length.
  virtual NameLen FlattenBytes(char* bytes) const;
  // The length as a count numLen bytes wide (host order), then the bytes;
  // answers the address behind them. The caller provides the room.
  virtual void* Flatten(int numLen, void* addr) const;
  virtual NameLen GetSize() const { return length; }

  virtual TraceStream& WriteData(TraceStream& ts) const;
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;
  virtual TraceStream& WriteBytes(TraceStream& ts) const;
  virtual TraceStream& WriteValue(TraceStream& ts) const;
  // A hexadecimal line (groups of 4 bytes) and a text line of the first count bytes.
  virtual TraceStream& WriteValue(TraceStream& ts, int count) const;

  String GetStrValue() const;
  // Read-only view of the bytes (null when empty).
  const char* Bytes() const { return length ? strValue : nullptr; }

  // A new buffer of len + 1 bytes holding the bytes and a NUL; null for none.
  static char* copy_string(const char* bytes, int len);

  static std::int32_t numberOfSTSuppNamesConstructed;
  static std::int32_t numberOfSTSuppNamesDestructed;

 protected:
  // Frees the bytes, then takes len given bytes (empty for none).
  void replace_string(const char* bytes, int len);
  // Takes a buffer made with new[] holding exactly len bytes (no NUL needed).
  void adopt(char* buffer, NameLen len);

  NameLen length = 0;
  char* strValue = nullptr;
};

TraceStream& operator<<(TraceStream& ts, const STSuppNames& v);
// Writes into the daemon trace; os is returned untouched.
std::ostream& operator<<(std::ostream& os, const STSuppNames& v);
