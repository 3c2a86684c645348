// The readable class definition that the assembler turns into a ".cdef" file (and
// ".mdef" files for the managers it names). One file defines one class.
//
// Lines: a block starts with a keyword in column 1; the indented lines after it give
// its items, "key argument...". "#" starts a comment outside quotes; blank lines are
// ignored. Arguments are words, numbers (decimal, 0x hexadecimal, negative, floats),
// quoted texts ("..." with \" and \\), and value lists in braces.
//
//   class <name>                      exactly one, first
//     id <n>                          the class id written into the file
//     alias <name>
//     properties <p>|<p>...           Resources 0x2, Control 0x4, DefineUndefine 0x8,
//                                     Subdivided 0x2000, Centralized 0x4000, Globalized 0x8000, or numbers
//     version <n>
//     locator <resource persistent attribute>
//     texts <display msg> <description msg>
//     catalog <file> <message set>    the catalog of the class's description texts
//     permissions <resource template> <class template>
//     argument define|undefine|online|offline|reset <structure>
//     depends <class id>
//   manager <name>                    a manager that may serve the class
//     keys <first> [<last>]           the manager class keys the map entry covers
//     classkey <n>  starttime <n>  startcommand <text>  stopcommand <text>
//     properties <keyword>,...  user <name>  condition <text>
//                                     with startcommand, a "<name>.mdef" is written too
//   structure <name>                  a structured-data definition
//     field <name> <type> [texts <display> <description>] [action <id>]
//     valid <low> [.. <high>] [label <msg>]      valid values of the last field
//   attribute persistent|dynamic class|resource <name>
//     type <type>                     int32 uint32 int64 uint64 float32 float64 string
//                                     binary handle sd sbs, with "[]" for arrays
//     properties <n>|<n>...
//     texts <display> <description>   group <group msg> <group id>
//     default <value>                 persistent attributes
//     initial <value>  minimum <value>  maximum <value>   dynamic attributes
//     vartype counter|quantity|state|quantum
//     expression <text> [<description msg>]   rearm <text> [<description msg>]   range <description msg>
//     varieties <low>[..<high>], ...
//     valid <low> [.. <high>] [label <msg>]
//     structure <name>
//   action class|resource <name>
//     properties <n>  texts <display> <description> [<confirm>]  timeout <n>
//     permissions <n>  varieties ...  input <structure>  response <structure>
//   error <name>
//     id <n>  properties <n>  texts <display> <description>  permissions <n>
//   variables <name>                  dynamic attributes observed together
//     observe <seconds>  report <seconds>  compat <name>
//     members <name>... (class:<name> for a class dynamic attribute)
//
// Values by type: numbers; texts and binaries as quoted texts; a handle as a quoted
// text of six numbers; arrays as {v, v}; structured data as {<type> <value>, ...};
// "none" for an absent pointer value. Attribute and action ids are their positions
// in their tables, in the order the file gives them.
#pragma once

#include <string>
#include <vector>

#include "proto/cdef/cdef_model.h"
#include "proto/cdef/mdef_reader.h"

namespace kz::cdefasm {

struct Assembly {
  kz::cdef::CdefFile file;
  std::vector<kz::cdef::RmDef> mdefs;  // managers with a start command
};

// Parses `text` (named `source` in messages). On failure returns false with
// "<source>:<line>: <what>" in *error.
bool parse_class_source(const std::string& text, const std::string& source, Assembly* out, std::string* error);

// The readable form of a decoded file (parse_class_source of it gives the same model).
std::string print_class_source(const kz::cdef::CdefFile& f);

// The text of an .mdef file for `d`.
std::string mdef_text(const kz::cdef::RmDef& d);

}  // namespace kz::cdefasm
