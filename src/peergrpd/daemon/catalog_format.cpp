#include "peergrpd/daemon/catalog_format.h"

#include "platform/kz_cu/catalog_format.h"

std::string FormatCatalogText(const char* text, const char* builtin, va_list ap) {
  return kz::cu::format_catalog_text(text, builtin, ap);
}
