/*
 * Owns a heap buffer and its length, and supplies the copying, comparing, flattening and tracing
 * that the derived values share. Changes to the bytes pass through replace_string, which copies
 * the input, or adopt, which takes over a finished buffer; both free the old one. An empty value
 * has length 0 and a null pointer, which is why the readers test the length before touching the
 * bytes.
 */
#include "peergrpd/values/st_supp_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"

std::int32_t STSuppNames::numberOfSTSuppNamesConstructed = 0;
std::int32_t STSuppNames::numberOfSTSuppNamesDestructed = 0;

STSuppNames::STSuppNames() : GSTopObject("STSuppNames_1") { ++numberOfSTSuppNamesConstructed; }

STSuppNames::STSuppNames(const char* bytes, unsigned int len) : GSTopObject("STSuppNames_1") {
  ++numberOfSTSuppNamesConstructed;
  replace_string(bytes, bytes ? static_cast<int>(len) : 0);
}

STSuppNames::STSuppNames(const char* bytes) : GSTopObject("STSuppNames_1") {
  ++numberOfSTSuppNamesConstructed;
  replace_string(bytes, bytes ? static_cast<int>(std::strlen(bytes)) : 0);
}

STSuppNames::STSuppNames(const STSuppNames& other) : GSTopObject("STSuppNames_1") {
  ++numberOfSTSuppNamesConstructed;
  replace_string(other.strValue, static_cast<int>(other.length));
}

STSuppNames::~STSuppNames() {
  verify_magic_number("~STSuppNames", __FILE__, __LINE__);
  ++numberOfSTSuppNamesDestructed;
  delete[] strValue;
  strValue = nullptr;
  length = 0;
}

STSuppNames& STSuppNames::operator=(const STSuppNames& other) {
  if (this != &other) replace_string(other.strValue, static_cast<int>(other.length));
  return *this;
}

STSuppNames& STSuppNames::operator=(const char* bytes) {
  replace_string(bytes, bytes ? static_cast<int>(std::strlen(bytes)) : 0);
  return *this;
}

// Lengths are compared first, so memcmp stays within both buffers; two empty values are equal
// without their null pointers reaching memcmp.
bool STSuppNames::operator==(const STSuppNames& other) const {
  if (length != other.length) return false;
  return length == 0 || std::memcmp(strValue, other.strValue, length) == 0;
}

bool STSuppNames::operator==(const char* bytes) const {
  // strlen stops at the first NUL, so a value that holds a NUL never equals a C string: the three
  // bytes "ab\0" differ from "ab", whose length is 2.
  std::size_t n = std::strlen(bytes);
  if (n != length) return false;
  return length == 0 || std::memcmp(strValue, bytes, length) == 0;
}

// A length of 0 with non-null bytes still yields a one-byte buffer holding just the NUL; null
// comes back only for null bytes or a negative length.
char* STSuppNames::copy_string(const char* bytes, int len) {
  if (bytes == nullptr || len < 0) return nullptr;
  char* buffer = new char[static_cast<std::size_t>(len) + 1];
  if (len > 0) std::memcpy(buffer, bytes, static_cast<std::size_t>(len));
  buffer[len] = '\0';
  return buffer;
}

void STSuppNames::replace_string(const char* bytes, int len) {
  // Copy first: the source may be our own buffer.
  char* fresh = (bytes != nullptr && len > 0) ? copy_string(bytes, len) : nullptr;
  delete[] strValue;
  strValue = fresh;
  // Follows the fresh pointer, not the argument, so length and strValue become empty together when
  // bytes is null or len is not positive.
  length = fresh ? static_cast<NameLen>(len) : 0;
}

// Unlike replace_string this makes no copy: the object owns the buffer from here on and the
// destructor frees it, so the caller must not free it or pass the buffer already held.
void STSuppNames::adopt(char* buffer, NameLen len) {
  delete[] strValue;
  strValue = buffer;
  length = buffer ? len : 0;
}

NameLen STSuppNames::GetBytes(char** bytes) const {
  *bytes = GetBytes();
  return length;
}

char* STSuppNames::GetBytes() const {
  if (length == 0) return nullptr;
  return copy_string(strValue, static_cast<int>(length));
}

NameLen STSuppNames::FlattenBytes(char* bytes) const {
  if (length) std::memcpy(bytes, strValue, length);
  return length;
}

void* STSuppNames::Flatten(int numLen, void* addr) const {
  // With 3 bytes and numLen 2, the count takes 2 bytes, the data follows at addr + 2 and the
  // result is addr + 5. A width that StoreIntegerCount does not know writes no count, so the data
  // starts at addr itself.
  auto* p = static_cast<char*>(StoreIntegerCount(numLen, static_cast<int>(length), addr));
  if (length) std::memcpy(p, strValue, length);
  return p + length;
}

String STSuppNames::GetStrValue() const {
  if (length == 0) return String();
  return String(strValue, static_cast<int>(length));
}

TraceStream& STSuppNames::WriteData(TraceStream& ts) const {
  ts << "SuppName: length: " << static_cast<unsigned>(length);
  return WriteBytes(ts);
}

TraceStream& STSuppNames::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  TraceLevel saved;
  // Remembers the stream's current level so that it can be put back after the write; WriteData is
  // virtual, so a derived value appears in its own format.
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

TraceStream& STSuppNames::WriteBytes(TraceStream& ts) const {
  if (length == 0) return ts << endl;
  // The text up to the first NUL among the bytes.
  String text(strValue, static_cast<int>(length));
  return ts << " value: \n" << text << endl;
}

TraceStream& STSuppNames::WriteValue(TraceStream& ts) const {
  return WriteValue(ts, static_cast<int>(length));
}

TraceStream& STSuppNames::WriteValue(TraceStream& ts, int count) const {
  if (count > static_cast<int>(length)) count = static_cast<int>(length);
  if (count <= 0) return ts << endl;
  ts << " value:\n";
  std::string hex;
  std::string text;
  char digits[4];
  for (int i = 0; i < count; ++i) {
    auto byte = static_cast<unsigned char>(strValue[i]);
    // The prefix opens each group of four and a space closes it, also after a short last group.
    // The bytes 61 62 00 01 63 give "0x61620001 0x63 " and the text line "ab..c", where dots
    // replace unprintable bytes.
    if (i % 4 == 0) hex += "0x";
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
    if (i % 4 == 3 || i == count - 1) hex += ' ';
    text += std::isprint(byte) ? static_cast<char>(byte) : '.';
  }
  ts << hex << endl;
  return ts << text << endl;
}

TraceStream& operator<<(TraceStream& ts, const STSuppNames& v) { return v.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, const STSuppNames& v) {
  GS_TRACE(_traceStream.GetCurrentTraceLevel().level);
  v.WriteData(_traceStream);
  return os;
}
