// 16-bit sequence numbers with wrap-around order and an absent value (Nil).
//
// Used for message sequence numbers, water marks, incarnations and protocol
// tokens. The numbers 0..0xFFFE form a ring of 65535 values; 0xFFFF is Nil.
// Since 65535 is odd, of two distinct numbers exactly one is the greater.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/gs_string.h"

class TraceStream;

class SequenceNum {
 public:
  static constexpr std::uint16_t NaN = 0xFFFF;
  static constexpr std::uint16_t kHalfSequence = 0x7FFF;
  static constexpr std::uint16_t kThirdSequence = 0x5555;

  constexpr SequenceNum() : value(NaN) {}
  constexpr SequenceNum(std::uint16_t v) : value(v) {}
  constexpr SequenceNum(const SequenceNum&) = default;
  constexpr SequenceNum& operator=(const SequenceNum&) = default;
  constexpr SequenceNum& operator=(std::uint16_t v) {
    value = v;
    return *this;
  }

  void init() { value = 0; }
  void makeAbsent() { value = NaN; }
  constexpr bool isAbsent() const { return value == NaN; }
  constexpr std::uint16_t GetValue() const { return value; }

  constexpr bool operator==(const SequenceNum& o) const { return value == o.value; }
  constexpr bool operator!=(const SequenceNum& o) const { return value != o.value; }

  // Wrap-around order: Nil is below every number and greater than nothing.
  bool operator>(const SequenceNum& o) const;
  bool operator<(const SequenceNum& o) const { return o > *this; }
  bool operator>=(const SequenceNum& o) const { return *this == o || *this > o; }
  bool operator<=(const SequenceNum& o) const { return *this == o || o > *this; }

  // Arithmetic modulo 65535, so a number never becomes Nil. On Nil each of
  // these writes an error line and yields Nil.
  SequenceNum& operator++();
  SequenceNum& operator--();
  SequenceNum operator+(std::uint16_t n) const;
  SequenceNum operator-(std::uint16_t n) const;
  SequenceNum operator-(SequenceNum b) const;

  // True when value - base.value, as plain integers, lies in 20001..39999.
  bool magicValue(SequenceNum base) const;

  // "Nil" or the value in decimal.
  String ShowName() const;

 private:
  std::uint16_t value;
};

TraceStream& operator<<(TraceStream& ts, SequenceNum s);
std::ostream& operator<<(std::ostream& os, SequenceNum s);
// Reads the value as an unsigned number (kept under the historic name of an
// output operator on an input stream).
std::istream& operator<<(std::istream& is, SequenceNum& s);
std::istream& operator>>(std::istream& is, SequenceNum& s);

// Swaps the two bytes of the value (a number written in the other byte order).
void decodeEndian_SequenceNum(SequenceNum* s);
