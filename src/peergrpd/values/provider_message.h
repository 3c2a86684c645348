// A provider broadcast message: 0 to 2048 bytes, kept in a buffer of exactly
// its length (no NUL behind it).
#pragma once

#include "peergrpd/values/st_supp_names.h"

class SProviderMessage : public STSuppNames {
 public:
  static constexpr NameLen fgMaxLength = 2048;

  SProviderMessage();
  // The first len bytes, at most 2048; bytes must be given when len is not 0.
  SProviderMessage(const void* bytes, unsigned int len);
  // The C string's bytes, at most 2048; empty for none.
  explicit SProviderMessage(const char* bytes);
  SProviderMessage(const SProviderMessage& other);
  ~SProviderMessage() override;

  virtual SProviderMessage& operator=(const SProviderMessage& other);
  virtual SProviderMessage& operator=(const char* bytes);
  virtual SProviderMessage& operator=(const STSuppNames& other);

  TraceStream& WriteData(TraceStream& ts) const override;

  static std::int32_t numberOfProvMsgsConstructed;
  static std::int32_t numberOfProvMsgsDestructed;

 private:
  void setExact(const char* bytes, NameLen len);

  NameLen maxLength = fgMaxLength;
};

TraceStream& operator<<(TraceStream& ts, const SProviderMessage& v);
