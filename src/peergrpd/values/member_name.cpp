/*
 * Builds member names on the counted byte string of the base, which owns the buffer, and puts the
 * no-name text in place of missing or empty input. The constructors and the C-string assignment
 * choose between that text and the given bytes, then store through replace_string. The length
 * limits travel with a value when it is copied or assigned.
 */
#include "peergrpd/values/member_name.h"

#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

std::int32_t SMemberName::numberOfMemberNamesConstructed = 0;
std::int32_t SMemberName::numberOfMemberNamesDestructed = 0;

void SMemberName::setNoName() { replace_string(fgNoName, static_cast<int>(fgNoNameLength)); }

SMemberName::SMemberName() {
  SET_CLASSNAME("SMemberName_1");
  ++numberOfMemberNamesConstructed;
  setNoName();
}

SMemberName::SMemberName(const char* bytes, unsigned int len) {
  SET_CLASSNAME("SMemberName_2");
  ++numberOfMemberNamesConstructed;
  // Counts the usable bytes, stopping at len, at 32 or at the first NUL: "ab\0cd" with len 5 gives
  // n = 2, so "ab" is stored.
  NameLen n = 0;
  if (bytes != nullptr) {
    while (n < len && n < maxLength && bytes[n] != '\0') ++n;
  }
  if (n < minLength)
    setNoName();
  else
    replace_string(bytes, static_cast<int>(n));
}

SMemberName::SMemberName(const char* bytes) {
  SET_CLASSNAME("SMemberName_3");
  ++numberOfMemberNamesConstructed;
  if (bytes == nullptr || *bytes == '\0')
    setNoName();
  else
    replace_string(bytes, static_cast<int>(std::strlen(bytes)));
}

SMemberName::SMemberName(const SMemberName& other) : STSuppNames(other) {
  SET_CLASSNAME("SMemberName_4");
  ++numberOfMemberNamesConstructed;
  // The base has already copied the bytes; an empty source leaves this name empty too, with the
  // default limits.
  if (other.GetSize() != 0) {
    minLength = other.minLength;
    maxLength = other.maxLength;
  }
}

SMemberName::~SMemberName() {
  verify_magic_number("~SMemberName", __FILE__, __LINE__);
  ++numberOfMemberNamesDestructed;
}

SMemberName& SMemberName::operator=(const SMemberName& other) {
  if (this == &other) return *this;
  minLength = other.minLength;
  maxLength = other.maxLength;
  STSuppNames::operator=(other);
  return *this;
}

SMemberName& SMemberName::operator=(const char* bytes) {
  minLength = fgMinLength;
  maxLength = fgMaxLength;
  if (bytes == nullptr || *bytes == '\0')
    setNoName();
  else
    replace_string(bytes, static_cast<int>(std::strlen(bytes)));
  return *this;
}

// Compares content, so a provider that really passes "noNameGiven" as its name also counts as
// null.
bool SMemberName::IsNull() const { return *this == fgNoName; }

TraceStream& SMemberName::WriteData(TraceStream& ts) const {
  ts << "SMemberName: (min/max)length: (" << static_cast<unsigned>(minLength) << "/"
     << static_cast<unsigned>(maxLength) << ")" << static_cast<unsigned>(GetSize());
  return WriteBytes(ts);
}

TraceStream& operator<<(TraceStream& ts, const SMemberName& v) { return v.WriteData(ts); }
