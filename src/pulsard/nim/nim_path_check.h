// Whether an interface module named by the configuration may be run: the
// daemon runs it as root, so the configuration (which the domain's
// administrators and its other nodes write) may name only an absolute path
// to a regular file that root owns and that neither its group nor others may
// write. A path that does not exist passes: starting it fails as before.
#pragma once

#include <string>

bool nim_path_acceptable(const std::string& path, std::string* why);
