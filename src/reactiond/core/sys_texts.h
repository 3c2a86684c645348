// The event response manager's catalog texts and code-set conversions: the
// catalog "ZEQ.Reaction.cat" in the process locale and in the UTF-8 form of
// the message locale (each opened on first use), and the converters between
// UTF-8 and the process code set (opened at construction). Any thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/cu_iconv.h"

namespace reaction {

class SysTexts {
 public:
  // Sets the process locale from the environment and opens the converters.
  SysTexts();
  ~SysTexts();
  SysTexts(const SysTexts&) = delete;
  SysTexts& operator=(const SysTexts&) = delete;

  // One text into a new text in *out (the caller frees it): the conversion's
  // result, or 17 without converting when the converter is not open.
  int convUtf8ToSys(const char* text, char** out);
  int convSysToUtf8(const char* text, char** out);
  // *out: text `index` of set 1 in the process locale, the default text when
  // the catalog or the message is missing (the catalog's; not freed).
  void getSysMsg(int index, const char** out);
  // *out: text `index` of set 1 in UTF-8, or none when no UTF-8 catalog
  // opens (tried again on the next call).
  void getSysUtf8Msg(int index, const char** out);

  // The process code set and what opening each converter gave (0: open), for
  // the owner's trace.
  const std::string& codeSet() const { return codeSet_; }
  int sysToUtf8OpenResult() const { return sysToUtf8Rc_; }
  int utf8ToSysOpenResult() const { return utf8ToSysRc_; }

 private:
  int convert(cu_iconv_t conv, bool open, const char* text, char** out);

  cu_iconv_t utf8ToSysConv_ = 0, sysToUtf8Conv_ = 0;
  bool utf8ToSysOpen_ = false, sysToUtf8Open_ = false;
  int utf8ToSysRc_ = 0, sysToUtf8Rc_ = 0;
  std::string codeSet_;
  std::mutex mu_;  // the two descriptors' opening
  kz_catd_t sysCatalog_ = KZ_CATD_NONE, utf8Catalog_ = KZ_CATD_NONE;
};

}  // namespace reaction
