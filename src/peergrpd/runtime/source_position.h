// The source position of a trace line or a failed check; it reaches only
// error-log entries, never the trace text.
#pragma once

#include <cstdint>
#include <cstring>

class LineNumberAndFileName {
 public:
  constexpr LineNumberAndFileName() : lineNumber(0), fileName(""), sccsid("") {}
  // A missing version, or the unexpanded "%I%", is replaced by the build stamp.
  LineNumberAndFileName(const char* buildStamp, unsigned line, const char* file,
                        const char* version)
      : lineNumber(line), fileName(file ? file : ""), sccsid(version) {
    if (!sccsid || std::strcmp(sccsid, "%I%") == 0) sccsid = buildStamp ? buildStamp : "";
  }

  std::uint32_t lineNumber;
  const char* fileName;  // not owned: a literal from __FILE__
  const char* sccsid;    // not owned
};

#define HA_BUILD_STAMP __DATE__ " " __TIME__
// The position of the code that writes it.
#define HA_POS LineNumberAndFileName(HA_BUILD_STAMP, __LINE__, __FILE__, nullptr)
