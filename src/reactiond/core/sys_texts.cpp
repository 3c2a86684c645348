/*
 * Opens both code-set converters at construction and each message catalog on first use, keeps them
 * for the life of the object and closes in the destructor what was opened. The mutex guards only
 * the catalog descriptors, as the converters do not change after construction.
 */
#include "reactiond/core/sys_texts.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>

#include "platform/kz_cu/cu_locale.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

SysTexts::SysTexts() {
  // Must precede nl_langinfo: a program starts in the "C" locale, and CODESET would name that
  // locale's code set for both converters.
  std::setlocale(LC_ALL, "");
  const char* codeSet = nl_langinfo(CODESET);
  codeSet_ = codeSet ? codeSet : "";
  sysToUtf8Rc_ = cu_iconv_open_1(codeSet, CU_ICONV_TO_UTF8 | CU_ICONV_NUL_TERMINATED, &sysToUtf8Conv_);
  utf8ToSysRc_ = cu_iconv_open_1(codeSet, CU_ICONV_FROM_UTF8 | CU_ICONV_NUL_TERMINATED, &utf8ToSysConv_);
  sysToUtf8Open_ = sysToUtf8Rc_ == 0;
  utf8ToSysOpen_ = utf8ToSysRc_ == 0;
}

SysTexts::~SysTexts() {
  if (utf8ToSysOpen_) cu_iconv_close_1(utf8ToSysConv_);
  if (sysToUtf8Open_) cu_iconv_close_1(sysToUtf8Conv_);
  if (sysCatalog_ != KZ_CATD_NONE) kz_catclose(sysCatalog_);
  if (utf8Catalog_ != KZ_CATD_NONE) kz_catclose(utf8Catalog_);
}

int SysTexts::convert(cu_iconv_t conv, bool open, const char* text, char** out) {
  // Leaves *out untouched, so callers must check the result before using or freeing it.
  if (!open) return 17;
  *out = nullptr;
  std::size_t inLength = 0, outLength = 0;
  int rc = cu_iconv_str_1(conv, 0, text ? text : "", &inLength, out, &outLength);
  if (rc != 0) {
    std::free(*out);
    *out = nullptr;
  }
  return rc;
}

int SysTexts::convUtf8ToSys(const char* text, char** out) { return convert(utf8ToSysConv_, utf8ToSysOpen_, text, out); }
int SysTexts::convSysToUtf8(const char* text, char** out) { return convert(sysToUtf8Conv_, sysToUtf8Open_, text, out); }

void SysTexts::getSysMsg(int index, const char** out) {
  kz_catd_t cd;
  {
    // Two first callers cannot both open the catalog; the lookup below uses the local copy without
    // the lock.
    std::lock_guard<std::mutex> l(mu_);
    if (sysCatalog_ == KZ_CATD_NONE) sysCatalog_ = kz_catopen(kCatalog, KZ_CAT_LOCALE);
    cd = sysCatalog_;
  }
  // Only set 1's own numbers: rx_text gives the bad-id text for any other.
  const char* dflt = index & kAdded ? rx_text(0) : rx_text(index);
  *out = cd == KZ_CATD_NONE ? dflt : kz_catgets(cd, kMessageSet, index, dflt);
}

void SysTexts::getSysUtf8Msg(int index, const char** out) {
  kz_catd_t cd;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (utf8Catalog_ == KZ_CATD_NONE) {
      // A null locale argument only queries the current name and changes nothing.
      const char* loc = std::setlocale(LC_MESSAGES, nullptr);
      char* utf8 = nullptr;
      if (cu_get_utf8_locale_1(loc && *loc ? loc : "C", &utf8) == 0 && utf8)
        utf8Catalog_ = cu_catopen_1(utf8, kCatalog, 0);
      cu_rel_utf8_locale_1(utf8);
    }
    cd = utf8Catalog_;
  }
  *out = nullptr;
  if (cd == KZ_CATD_NONE) return;
  const char* dflt = index & kAdded ? rx_text(0) : rx_text(index);
  *out = kz_catgets(cd, kMessageSet, index, dflt);
}

}  // namespace reaction
