// The message format of an audit record template: a printf-style text whose
// inserts are the template's first fields, numbered sequentially ("%s %d") or
// by position ("%2$s %1$d", never both), with the conversions d i o u x X f e
// E g G F a A c C s S p t ("%t" is a time: microseconds since the epoch, shown
// in local time) and "*" widths and precisions that take an insert of their
// own. "%n" is refused: a format comes from a client and must never write.
//
// parse_format reads a format once; fits_fields checks it against the output
// types of the template's fields (an insert may only name a field whose type
// suits its conversion); format_message fills it in. Widths and precisions
// above 1024 count as 1024. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace recordkeeper {

struct MessageFormat {
  bool valid = false;
  int inserts = 0;  // the highest insert number
  // The conversions each insert number is used with (index = number - 1);
  // '*' for a width or precision.
  std::vector<std::string> uses;
  std::string why;  // when not valid
};

MessageFormat parse_format(const char* text);

// The insert count of the template rules: -1 for a format that is not
// acceptable (%n included), else the number of inserts.
int count_inserts(const char* text);

// Whether every insert of `f` names one of `fieldTypes` (the types the record
// output carries: a message-number field counts as a text) with a suitable
// conversion. false with a reason.
bool fits_fields(const MessageFormat& f, const std::vector<kz_data_type_t>& fieldTypes, std::string* why = nullptr);

// `text` with the inserts filled in; an insert of another type than its
// conversion prints in its own form; a missing insert leaves the conversion
// as written. `timeFormat`: the strftime format of %t ("%x %X").
std::string format_message(const char* text, const kz_sd_element_t* inserts, unsigned count,
                           const char* timeFormat = "%x %X");

}  // namespace recordkeeper
