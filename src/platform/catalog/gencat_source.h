// The gencat source of a program's catalog, written from its built-in texts,
// so the catalog file a build installs says exactly what the program says
// without one.
//
// The source holds the line "$ <catalog>: written from the built-in texts",
// "$set <set>" and one line "<n> <text>" for each message 1..count-1. Every
// character gencat reads specially (a backslash, a line end, a tab, leading or
// trailing blanks, other control characters) is escaped.
#pragma once

#include <string>

#include "platform/catalog/message_table.h"

namespace kz::catalog {

// `text` as gencat reads it back unchanged.
std::string gencat_escape(const char* text);

// The main of a program "<program> <output file>" that writes the source of
// `table`: 0 when written, 1 when the file cannot be written, 2 on a usage error.
int gencat_source_main(const kz_msg_table_t& table, const char* program, int argc, char** argv);

}  // namespace kz::catalog
