// Names that come out of registry files and become paths: a table path turned into
// its file name, and the name of an older table's directory.
#pragma once

#include <string>

namespace kz::srtools {

// The file name of a table path: the leading "/" dropped and every other "/" turned
// into "," ("/ZEQ/PeerDomain/Resources" gives "ZEQ,PeerDomain,Resources"). Empty when
// the path is not one a table can have: it must begin with "/", and each of its parts
// be 1 to 255 printable characters without "," and not begin with ".".
// Why a path is not simply converted: with "," in a part two tables ("/a,b" and
// "/a/b") would get one file and the second would overwrite the first; a first
// part "." or ".." would name the new directory itself or its parent, writing a
// table outside it; and an empty part, a part too long for a file name or a
// control character is no name the registry gives a table, so the topology row
// that holds it is damaged, and the upgrade stops with that (status 255, as for
// every damaged table of the old tree) rather than lose or misplace a table.
std::string table_file_name(const std::string& path);

// True when `name` is a relative path whose parts are neither empty, "." nor "..", so
// that joined to a directory it stays inside it. An older table is read from
// the directory its topology row names: one outside Data would convert files
// that are not that table's into it (a wrong table, silently).
bool stays_inside(const std::string& name);

}  // namespace kz::srtools
