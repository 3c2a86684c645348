// The raw dump of a table file ("platform/kz_sr/table_file.h"): every record with its
// header fields and a hex dump, then the totals per record type.
//
// Per record: the type name ("unused record", "metadata record", "row record",
// "delete record", "commit record"), " off(0x%.8x/%u) len(%u) ", the fields of its type
// (metadata "end() ver() cols() vcols()", row "rep()", delete "total() offsets(...)",
// commit "cml() tcc()"), then the record in hex, two digits a byte, a newline after
// every 32nd byte and a blank after every other 4th, and a blank line.
//
// Numbers are read in the byte order of the file's first record: a metadata record
// written in the other order shows its type 1 as 0x01000000. The type word tells
// the order also where the byte-order flag is damaged, and a dump is for files
// that may be. The walk stops at an unknown record type and at a
// record whose length is shorter than its type needs (0 included) or runs past the
// end of the data: it never repeats a record nor reads outside the data.
#pragma once

#include <cstdio>
#include <string_view>

namespace kz::srtools {

enum class DumpEnd {
  kComplete,     // every byte walked; totals printed
  kInvalidType,  // "encountered invalid record type: %d" and "quitting...." printed
  kBadLength,    // "encountered invalid record length: %u at offset %u" and "quitting...."
};

DumpEnd raw_dump(std::string_view data, FILE* out);

}  // namespace kz::srtools
