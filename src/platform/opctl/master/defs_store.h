// The definitions file of the master: read at start, rewritten whole through a
// temporary file and rename after every change. Master thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/opctl/def_record.h"

namespace opctl {

// A missing file is an empty list; false (with why) when it cannot be read or is damaged.
bool load_defs(const std::string& path, std::vector<SubsystemDef>* defs, std::string* why);
// Writes the whole list; false (with why) on any failure, the old file then stays as it was.
bool save_defs(const std::string& path, const std::vector<SubsystemDef>& defs, std::string* why);

}  // namespace opctl
