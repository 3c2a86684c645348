// The patch modes of cmoscfg. Every new executable is written to a temporary
// file beside its target (the output program, or the running executable when
// none is named) and renamed over it, so that a failure never leaves a
// half-written program and the current directory need not be writable.
// Messages go to standard output, errors to standard error; the caller
// prints the usage text after the statuses -1 and -3.
#pragma once

#include <optional>
#include <string>

#include "bios/cmoscfg/map/cmos_map.h"

namespace cmoscfg {

constexpr int kPatchDefUnreadable = -1;
constexpr int kPatchConvert = -2;
constexpr int kPatchOutput = -3;
constexpr int kPatchExecutable = -4;
constexpr int kPatchNewFile = -5;
constexpr int kPatchTemp = -10;

// Converts a definition file into a patch of the executable (output: the
// program to write; none: the running executable is replaced).
int patchAdd(const std::string& def, const std::optional<std::string>& output);
int patchList();
// Removes patch number n (from 1); a number that matches no patch removes nothing.
int patchRemove(int n, const std::optional<std::string>& output);
// Writes patch number n as definition text into file.
int patchExtract(int n, const std::string& file);
// Writes the loaded map, self-contained, as definition text into file.
int patchExtrude(const CMOSMap& map, const std::string& file);
// The hand-over modes: when file is a copy of this program (the same program
// part), replace it by the running executable and start it to delete the
// copy that ran (replace 1), or delete it (replace 0). 0, -2 when file
// cannot be opened, -3 when the own executable cannot be or the program parts
// differ in length.
int deleteValidExec(const std::string& file, int replace);

}  // namespace cmoscfg
