// The few program-wide values of cmoscfg, set up by its entry point.
#pragma once

#include <string>

namespace cmoscfg {

class OS;

// argv[0]: the name in the usage line and in messages about the executable.
extern std::string programName;
// The one platform access object.
extern OS* os;
// Set by every mode that changed a value in the CMOS or EEPROM image; the
// images are written back at exit when it is set.
extern int CMOSupdated;

// The running executable, opened through the kernel's link to it (never
// through argv[0]), and its resolved path. A program started through PATH by
// its bare name has an argv[0] that names no file in the current directory:
// opened by that name, every map mode would end with -7.
constexpr const char* kOwnExecutable = "/proc/self/exe";
std::string ownExecutablePath();

}  // namespace cmoscfg
