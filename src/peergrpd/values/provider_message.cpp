/*
 * Stores message bytes in buffers sized to the message, so nothing may read them as a C string;
 * the length alone marks the end. Construction and assignment go through setExact, which hands a
 * fresh buffer to the base's adopt, and the base frees it later.
 */
#include "peergrpd/values/provider_message.h"

#include <cstring>

#include "peergrpd/runtime/trace_stream.h"

std::int32_t SProviderMessage::numberOfProvMsgsConstructed = 0;
std::int32_t SProviderMessage::numberOfProvMsgsDestructed = 0;

void SProviderMessage::setExact(const char* bytes, NameLen len) {
  if (bytes == nullptr || len == 0) {
    adopt(nullptr, 0);
    return;
  }
  // The copy is complete before adopt frees the old buffer, so a source inside this object's own
  // bytes is still readable here.
  char* buffer = new char[len];
  std::memcpy(buffer, bytes, len);
  adopt(buffer, len);
}

SProviderMessage::SProviderMessage() { ++numberOfProvMsgsConstructed; }

SProviderMessage::SProviderMessage(const void* bytes, unsigned int len) {
  ++numberOfProvMsgsConstructed;
  if (len > fgMaxLength) len = fgMaxLength;
  setExact(static_cast<const char*>(bytes), len);
}

SProviderMessage::SProviderMessage(const char* bytes) {
  ++numberOfProvMsgsConstructed;
  if (bytes == nullptr) return;
  std::size_t n = std::strlen(bytes);
  setExact(bytes, static_cast<NameLen>(n > fgMaxLength ? fgMaxLength : n));
}

// Starts from an empty base instead of copying through it, because the base's copy would allocate
// one byte more for a NUL; setExact then makes the only copy.
SProviderMessage::SProviderMessage(const SProviderMessage& other) : STSuppNames() {
  ++numberOfProvMsgsConstructed;
  maxLength = other.maxLength;
  setExact(other.Bytes(), other.GetSize());
}

SProviderMessage::~SProviderMessage() { ++numberOfProvMsgsDestructed; }

SProviderMessage& SProviderMessage::operator=(const SProviderMessage& other) {
  maxLength = other.maxLength;
  if (this != &other) setExact(other.Bytes(), other.GetSize());
  return *this;
}

SProviderMessage& SProviderMessage::operator=(const char* bytes) {
  maxLength = fgMaxLength;
  if (bytes == nullptr) {
    setExact(nullptr, 0);
    return *this;
  }
  std::size_t n = std::strlen(bytes);
  setExact(bytes, static_cast<NameLen>(n > fgMaxLength ? fgMaxLength : n));
  return *this;
}

SProviderMessage& SProviderMessage::operator=(const STSuppNames& other) {
  if (this != &other) setExact(other.Bytes(), other.GetSize());
  return *this;
}

TraceStream& SProviderMessage::WriteData(TraceStream& ts) const {
  // Caps the dump at 256 bytes: a 2000-byte message reports actual length 2000 and printLength
  // 256.
  int printLength = static_cast<int>(GetSize() > 256 ? 256 : GetSize());
  ts << "Provider message: [max length (" << static_cast<unsigned>(maxLength) << ")] actual length["
     << static_cast<unsigned>(GetSize()) << "] printLength[" << printLength << "]:";
  return WriteValue(ts, printLength);
}

TraceStream& operator<<(TraceStream& ts, const SProviderMessage& v) { return v.WriteData(ts); }
