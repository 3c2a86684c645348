/*
 * Keeps a group's state value as counted bytes with its own length limits, using four zero bytes
 * as the value that stands for "none given". Constructors and the C-string assignment choose
 * between setPrimordial and setCut, while assignment from another value takes the bytes unchanged.
 * Storage itself is left to the base's replace_string.
 */
#include "peergrpd/values/state_value.h"

#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

const char SStateValue::fgPrimordial[SStateValue::fgPrimordialLength] = {0, 0, 0, 0};
std::int32_t SStateValue::numberOfStateValuesConstructed = 0;
std::int32_t SStateValue::numberOfStateValuesDestructed = 0;

void SStateValue::setPrimordial() { replace_string(fgPrimordial, static_cast<int>(fgPrimordialLength)); }

void SStateValue::setCut(const char* bytes, NameLen len) {
  // Cuts to the current maxLength, so callers must have set the limits first; at the limit of 256,
  // a 300-byte input keeps its first 256 bytes.
  if (len > maxLength) len = maxLength;
  replace_string(bytes, static_cast<int>(len));
}

SStateValue::SStateValue() {
  ++numberOfStateValuesConstructed;
  setPrimordial();
}

SStateValue::SStateValue(const char* bytes, unsigned int len) {
  ++numberOfStateValuesConstructed;
  // The length is tested before the pointer: null with len 0 becomes primordial, while null with
  // len 5 becomes empty.
  if (len == 0)
    setPrimordial();
  else if (bytes == nullptr)
    replace_string(nullptr, 0);
  else
    setCut(bytes, len);
}

SStateValue::SStateValue(const char* bytes) {
  ++numberOfStateValuesConstructed;
  if (bytes == nullptr || *bytes == '\0')
    setPrimordial();
  else
    setCut(bytes, static_cast<NameLen>(std::strlen(bytes)));
}

SStateValue::SStateValue(const SStateValue& other) : STSuppNames(other) {
  ++numberOfStateValuesConstructed;
  // Copy construction turns an empty source into the primordial value with default limits, whereas
  // assignment from the same source leaves the target empty.
  if (other.GetSize() == 0) {
    setPrimordial();
  } else {
    minLength = other.minLength;
    maxLength = other.maxLength;
  }
}

SStateValue::~SStateValue() { ++numberOfStateValuesDestructed; }

SStateValue& SStateValue::operator=(const SStateValue& other) {
  minLength = other.minLength;
  maxLength = other.maxLength;
  if (this != &other) replace_string(other.Bytes(), static_cast<int>(other.GetSize()));
  return *this;
}

SStateValue& SStateValue::operator=(const char* bytes) {
  minLength = 1;
  maxLength = fgMaxLength;
  if (bytes == nullptr || *bytes == '\0')
    setPrimordial();
  else
    setCut(bytes, static_cast<NameLen>(std::strlen(bytes)));
  return *this;
}

SStateValue& SStateValue::operator=(const STSuppNames& other) {
  minLength = 1;
  maxLength = fgMaxLength;
  if (this != &other) replace_string(other.Bytes(), static_cast<int>(other.GetSize()));
  return *this;
}

bool SStateValue::IsPrimordial() const {
  // The size test comes first because Bytes() is null for an empty value. Four zero bytes given
  // explicitly count as primordial too.
  return GetSize() == fgPrimordialLength && std::memcmp(Bytes(), fgPrimordial, fgPrimordialLength) == 0;
}

TraceStream& SStateValue::WriteData(TraceStream& ts) const {
  ts << "Group state value: [min/max lengths (" << static_cast<unsigned>(minLength) << "/"
     << static_cast<unsigned>(maxLength) << ")] actual length[" << static_cast<unsigned>(GetSize())
     << "] ";
  return WriteValue(ts);
}

TraceStream& operator<<(TraceStream& ts, const SStateValue& v) { return v.WriteData(ts); }
