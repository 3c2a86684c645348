/*
 * Opens a catalog, looks up its texts and fills them with inserts; close() sets the handle back to
 * -1, so text() then gives built-in texts and a second close(), such as the destructor's, does
 * nothing.
 */
#include "seccmds/common/sec_catalog.h"

#include <cstdlib>

#include "platform/kz_cu/catalog_format.h"

namespace seccmd {

namespace {
const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);

}

void Catalog::open() {
  close();
  catd_ = catopen(source_.catalog, NL_CAT_LOCALE);
  if (catd_ == kNoCatalog)
    catd_ = catopen(source_.catalog, 0);
}

void Catalog::close() {
  if (catd_ != kNoCatalog)
    catclose(catd_);
  catd_ = kNoCatalog;
}

const char *Catalog::text(int n) const {
  const char *dflt = source_.builtin(n);
  if (catd_ == kNoCatalog)
    return dflt;
  // catgets returns dflt itself when the catalog lacks the set or message.
  return catgets(catd_, source_.set, n, dflt);
}

std::string Catalog::vformat(int n, va_list ap) const {
  std::string s = kz::cu::format_catalog_text(text(n), source_.builtin(n), ap);
  if (s.size() > kMaxMessage)
    s.resize(kMaxMessage);
  return s;
}

std::string Catalog::format(int n, ...) const {
  va_list ap;
  va_start(ap, n);
  std::string s = vformat(n, ap);
  va_end(ap);
  return s;
}

}  // namespace seccmd
