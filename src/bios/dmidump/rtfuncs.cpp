#include "bios/dmidump/rtfuncs.h"

#include <strings.h>

namespace dmidump {

char* _strupr(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

int strnicmp(const char* a, const char* b, std::size_t n) { return ::strncasecmp(a, b, n); }

}  // namespace dmidump
