// A provider's member name: 1 to 32 bytes, "noNameGiven" when none is given.
#pragma once

#include "peergrpd/values/st_supp_names.h"

class SMemberName : public STSuppNames {
 public:
  static constexpr NameLen fgMinLength = 1;
  static constexpr NameLen fgMaxLength = 32;
  static constexpr const char* fgNoName = "noNameGiven";
  static constexpr NameLen fgNoNameLength = 11;

  SMemberName();
  // The bytes up to the first NUL, at most len and at most 32; the no-name
  // text when that leaves nothing.
  SMemberName(const char* bytes, unsigned int len);
  // The whole C string, not cut; the no-name text for none or empty.
  explicit SMemberName(const char* bytes);
  SMemberName(const SMemberName& other);
  ~SMemberName() override;

  SMemberName& operator=(const SMemberName& other);
  SMemberName& operator=(const char* bytes);
  using STSuppNames::operator==;

  TraceStream& WriteData(TraceStream& ts) const override;
  // The name equals the no-name text.
  virtual bool IsNull() const;

  NameLen MinLength() const { return minLength; }
  NameLen MaxLength() const { return maxLength; }

  static std::int32_t numberOfMemberNamesConstructed;
  static std::int32_t numberOfMemberNamesDestructed;

 private:
  void setNoName();

  NameLen minLength = fgMinLength;
  NameLen maxLength = fgMaxLength;
};

TraceStream& operator<<(TraceStream& ts, const SMemberName& v);
