// The parse error of the CMOS map readers: thrown by the tokenizer and the
// element readers, caught and reported where a whole map is read.
#pragma once

#include <string>

namespace cmoscfg {

struct s_CMOSMapException {
  int code;             // -10 ... -17 (cmos_map_text.h lists them)
  std::string message;  // one to three lines
  long position;        // stream offset of the offending character
};

}  // namespace cmoscfg
