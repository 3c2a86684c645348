/*
 * Gives a group name its text and length limits on top of STSuppNames. A missing or empty source
 * text becomes fgNoName through setNoName, so an unnamed group is recognised by comparing texts
 * and needs no separate flag. No constructor or assignment here checks IsNameLengthLegal; that is
 * left to the caller.
 */
#include "peergrpd/group/group_name.h"

#include <cstring>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/runtime/trace_stream.h"

// Every constructor, the copying one included, raises the first and the destructor the second, so
// their difference is the number of names alive.
std::int32_t SGroupName::numberOfGroupNamesConstructed = 0;
std::int32_t SGroupName::numberOfGroupNamesDestructed = 0;

void SGroupName::setNoName() { replace_string(fgNoName, static_cast<int>(fgNoNameLength)); }

SGroupName::SGroupName() {
  ++numberOfGroupNamesConstructed;
  setNoName();
}

SGroupName::SGroupName(const char* bytes, unsigned int length) {
  ++numberOfGroupNamesConstructed;
  // A field holding "abc" and then zeros gives 3; 80 bytes without a zero give 64. The bytes need
  // no terminator, since length is tested before each read.
  NameLen n = 0;
  if (bytes)
    while (n < length && n < maxLength && bytes[n] != '\0') ++n;
  if (n < minLength)
    setNoName();
  else
    replace_string(bytes, static_cast<int>(n));
}

SGroupName::SGroupName(const char* text) {
  ++numberOfGroupNamesConstructed;
  if (text == nullptr || *text == '\0')
    setNoName();
  else
    replace_string(text, static_cast<int>(std::strlen(text)));
}

SGroupName::SGroupName(const SGroupName& other) : STSuppNames(other) {
  ++numberOfGroupNamesConstructed;
  if (other.GetSize() != 0) {
    minLength = other.minLength;
    maxLength = other.maxLength;
  }
}

SGroupName::~SGroupName() { ++numberOfGroupNamesDestructed; }

SGroupName& SGroupName::operator=(const SGroupName& other) {
  if (this == &other) return *this;
  minLength = other.minLength;
  maxLength = other.maxLength;
  STSuppNames::operator=(other);
  return *this;
}

SGroupName& SGroupName::operator=(const char* text) {
  // The limits may have been copied from another name, so they return to the defaults with the new
  // text.
  minLength = fgMinLength;
  maxLength = fgMaxLength;
  if (text == nullptr || *text == '\0')
    setNoName();
  else
    replace_string(text, static_cast<int>(std::strlen(text)));
  return *this;
}

// A group that was really given this text would count as unnamed.
bool SGroupName::IsNull() const { return *this == fgNoName; }

// A 16-byte name passes at any code level; one of 17 needs LongGroupNamesSupported.
bool SGroupName::IsNameLengthLegal() const {
  return IsNull() || GetSize() <= fgMaxLength1 || gCodeLevel.LongGroupNamesSupported();
}

TraceStream& SGroupName::WriteData(TraceStream& ts) const {
  ts << "SGroupName: (min/max)length: (" << static_cast<unsigned>(minLength) << "/"
     << static_cast<unsigned>(maxLength) << ")" << static_cast<unsigned>(GetSize()) << " value: "
     << GetStrValue();
  return ts;
}

TraceStream& operator<<(TraceStream& ts, const SGroupName& n) { return n.WriteData(ts); }
