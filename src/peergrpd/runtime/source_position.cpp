/*
 * Records a source position, with the build stamp taking the place of a version that is null or
 * the literal "%I%".
 */
#include "peergrpd/runtime/source_position.h"

#include <cstring>

LineNumberAndFileName::LineNumberAndFileName(const char* buildStamp, unsigned line,
                                             const char* file, const char* version)
    : lineNumber(line), fileName(file ? file : ""), sccsid(version) {
  if (!sccsid || std::strcmp(sccsid, "%I%") == 0) sccsid = buildStamp ? buildStamp : "";
}
