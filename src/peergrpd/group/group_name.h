// A group's name: 1 to 64 bytes. The no-name text "NoTgIvEn$" is the null
// name; as a source group name it means the group has none.
#pragma once

#include "peergrpd/values/st_supp_names.h"

class SGroupName : public STSuppNames {
 public:
  static constexpr NameLen fgMinLength = 1;
  static constexpr NameLen fgMaxLength = 64;
  static constexpr NameLen fgMaxLength1 = 16;
  static constexpr NameLen fgMaxLength2 = 32;
  static constexpr const char* fgNoName = "NoTgIvEn$";
  static constexpr NameLen fgNoNameLength = 9;

  // The null name.
  SGroupName();
  // From a fixed-width field: up to the first zero, at most length, at most
  // 64 bytes; the null name when nothing is left.
  SGroupName(const char* bytes, unsigned int length);
  // The whole text, not cut; the null name for none or empty.
  explicit SGroupName(const char* text);
  SGroupName(const SGroupName& other);
  ~SGroupName() override;

  SGroupName& operator=(const SGroupName& other);
  SGroupName& operator=(const char* text);
  using STSuppNames::operator==;
  using STSuppNames::operator!=;
  // Of their own, so that comparing two names is not ambiguous.
  bool operator==(const SGroupName& other) const { return STSuppNames::operator==(other); }
  bool operator!=(const SGroupName& other) const { return !STSuppNames::operator==(other); }

  TraceStream& WriteData(TraceStream& ts) const override;
  virtual bool IsNull() const;
  // Null, at most 16 bytes, or the domain's code level above 1.
  bool IsNameLengthLegal() const;

  static std::int32_t numberOfGroupNamesConstructed;
  static std::int32_t numberOfGroupNamesDestructed;

 private:
  void setNoName();

  NameLen minLength = fgMinLength;
  NameLen maxLength = fgMaxLength;
};

TraceStream& operator<<(TraceStream& ts, const SGroupName& n);
