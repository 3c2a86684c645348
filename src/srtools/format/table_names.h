// Names that come out of registry files and become paths: a table path turned into
// its file name, and the name of an older table's directory.
#pragma once

#include <string>

namespace kz::srtools {

// The file name of a table path: the leading "/" dropped and every other "/" turned
// into "," ("/ZEQ/PeerDomain/Resources" gives "ZEQ,PeerDomain,Resources"). Empty when
// the path is not one a table can have: it must begin with "/", and each of its parts
// be 1 to 255 printable characters without "," and not begin with ".".
std::string table_file_name(const std::string& path);

// True when `name` is a relative path whose parts are neither empty, "." nor "..", so
// that joined to a directory it stays inside it.
bool stays_inside(const std::string& name);

}  // namespace kz::srtools
