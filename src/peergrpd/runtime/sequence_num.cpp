#include "peergrpd/runtime/sequence_num.h"

#include <istream>
#include <ostream>
#include <string>

#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr unsigned kModulus = 0xFFFF;

void nilError(const char* text) {
  _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << text << endl;
}
}  // namespace

bool SequenceNum::operator>(const SequenceNum& o) const {
  if (isAbsent()) return false;
  if (o.isAbsent()) return true;
  unsigned d = (static_cast<unsigned>(value) - o.value + 0xFFFEu) % kModulus;
  return d <= 0x7FFEu;
}

SequenceNum& SequenceNum::operator++() {
  if (isAbsent()) {
    nilError("SequenceNum::operator++: Incrementing Nil not allowed");
    return *this;
  }
  value = static_cast<std::uint16_t>((value + 1u) % kModulus);
  return *this;
}

SequenceNum& SequenceNum::operator--() {
  if (isAbsent()) {
    nilError("SequenceNum::operator--: Decrementing Nil not allowed");
    return *this;
  }
  value = value == 0 ? 0xFFFE : static_cast<std::uint16_t>(value - 1);
  return *this;
}

SequenceNum SequenceNum::operator+(std::uint16_t n) const {
  if (isAbsent()) {
    nilError("SequenceNum::operator+: Adding to Nil not allowed");
    return SequenceNum();
  }
  return SequenceNum(static_cast<std::uint16_t>((static_cast<unsigned>(value) + n) % kModulus));
}

SequenceNum SequenceNum::operator-(std::uint16_t n) const {
  if (isAbsent()) {
    nilError("SequenceNum::operator-: Subtracting from Nil not allowed");
    return SequenceNum();
  }
  // n itself may be 0xFFFF; reduce it first so the sum stays in range.
  unsigned r = (static_cast<unsigned>(value) + kModulus - n % kModulus) % kModulus;
  return SequenceNum(static_cast<std::uint16_t>(r));
}

SequenceNum SequenceNum::operator-(SequenceNum b) const { return *this - b.value; }

bool SequenceNum::magicValue(SequenceNum base) const {
  int d = static_cast<int>(value) - static_cast<int>(base.value);
  return d >= 20001 && d <= 39999;
}

String SequenceNum::ShowName() const {
  if (isAbsent()) return String("Nil");
  return String(std::to_string(value).c_str());
}

TraceStream& operator<<(TraceStream& ts, SequenceNum s) {
  if (s.isAbsent()) return ts << "Nil";
  return ts << static_cast<unsigned>(s.GetValue());
}

std::ostream& operator<<(std::ostream& os, SequenceNum s) {
  if (s.isAbsent()) return os << "Nil";
  return os << static_cast<unsigned>(s.GetValue());
}

std::istream& operator>>(std::istream& is, SequenceNum& s) {
  unsigned v = 0;
  if (is >> v) s = static_cast<std::uint16_t>(v);
  return is;
}

std::istream& operator<<(std::istream& is, SequenceNum& s) { return is >> s; }

void decodeEndian_SequenceNum(SequenceNum* s) { *s = swap16(s->GetValue()); }
