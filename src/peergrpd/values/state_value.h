// A group's state value: 1 to 256 bytes; the primordial value (4 zero bytes)
// when none is given.
#pragma once

#include "peergrpd/values/st_supp_names.h"

class SStateValue : public STSuppNames {
 public:
  static constexpr NameLen fgMaxLength = 256;
  static constexpr NameLen fgPrimordialLength = 4;
  static const char fgPrimordial[fgPrimordialLength];

  // The primordial value.
  SStateValue();
  // len 0: the primordial value; otherwise the first len bytes, at most 256;
  // empty when bytes is null.
  SStateValue(const char* bytes, unsigned int len);
  // The C string's bytes, at most 256; primordial for none or empty.
  explicit SStateValue(const char* bytes);
  // The other value's bytes and limits; primordial when it is empty.
  SStateValue(const SStateValue& other);
  ~SStateValue() override;

  // The other value's limits and its bytes as they are (empty stays empty).
  virtual SStateValue& operator=(const SStateValue& other);
  // Limits 1 and 256, then as the C-string constructor.
  virtual SStateValue& operator=(const char* bytes);
  // Limits 1 and 256, then the bytes as they are (not cut).
  virtual SStateValue& operator=(const STSuppNames& other);

  TraceStream& WriteData(TraceStream& ts) const override;

  bool IsPrimordial() const;

  static std::int32_t numberOfStateValuesConstructed;
  static std::int32_t numberOfStateValuesDestructed;

 private:
  void setPrimordial();
  void setCut(const char* bytes, NameLen len);

  NameLen minLength = 1;
  NameLen maxLength = fgMaxLength;
};

TraceStream& operator<<(TraceStream& ts, const SStateValue& v);
