// Output lines shared by every kind of setting whose value is a choice
// (N name, D description, C current choice, F default choice):
//   show         N=C             | N: D = C [ (default)]
//   show values  N=a=<F>=c       | N: D {, one choice a line, }
//   compare      N=C<F>          | N: D = C, F (default)
//   default      N=F             | N: D = F
#pragma once

#include <ostream>
#include <string>

#include "bios/cmoscfg/map/cmos_map.h"

namespace cmoscfg {

// The choice a value text selects: an exact match wins over earlier prefix
// matches; a second prefix candidate is ambiguous (message on standard error,
// -1); none is -2 (message on out). ci: without regard to case.
int match_choice(std::ostream& out, const CMOSSetting& s, const std::string& value, bool ci, const CMOSChoice*& found);

void print_show(std::ostream& out, const CMOSSetting& s, const CMOSChoice& c, int verbose);
void print_values(std::ostream& out, const CMOSSetting& s, int verbose);
void print_compare(std::ostream& out, const CMOSSetting& s, const CMOSChoice& cur, const CMOSChoice& def, int verbose);
void print_default(std::ostream& out, const CMOSSetting& s, const CMOSChoice& def, int verbose);
void print_help(std::ostream& out, const CMOSSetting& s);

}  // namespace cmoscfg
