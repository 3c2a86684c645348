// Conversion of whole groups between the two byte orders, in place. The
// receiver converts: the daemon turns a command group of the other order into
// its own before it reads it; a client does the same with response groups.
//
// Every field is found through the layouts of command_records.h,
// response_records.h, value_format.h and locale_info.h. Conversion never reads
// or writes outside the group: a field that does not lie wholly inside its
// record (or an anchor's target outside the record's data area) is left as it
// is, for the reader's own checks to refuse. Each byte is converted at most
// once, so records whose offsets alias one another cannot swap a field back,
// and nesting of arrays and structured data stops at kMaxValueDepth. The
// whole conversion of a group takes at most about two steps per byte of the
// group (a step per field touched or anchor followed): anchors that keep
// leading back into data already walked cannot make it cost more, and a
// group that would need more is refused (false), half converted.
//
// What is converted beyond the common parts: the set-up records and answers;
// every command record of an established session by its code (header words,
// targets, handles, name offsets, attribute value entries, command arguments,
// the peer-domain name list, values in the data area); error argument
// descriptors and the routing trailer of responses. Command-specific result
// fields of responses (behind offset 56) are converted for the set-up answers,
// the definition queries (with the values of their value area) and
// enumerations; the answers of the later commands add their layouts here as
// they come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/wire/byte_order.h"

namespace tavp {

// Converts the group header (kz_pmsg_header with its arch-props byte, the
// fixed part and the offsets) from order `from`. False, with nothing changed,
// when the group is shorter than the fixed part or its offsets run past `len`.
bool swap_group_header(std::uint8_t* group, std::size_t len, ByteOrder from);

// Converts every command record of a group whose header is already in host
// order and whose records are in order `from` into the other order (the host
// order for a received group; from the host order, the form a sender of the
// other order would write). Records whose offset or common part lies outside
// the group are skipped. False when the group needs more work than its
// length allows (see above): it must then be dropped.
bool convert_command_records(std::uint8_t* group, std::size_t len, ByteOrder from);

// The same for the records of a response group.
bool convert_response_records(std::uint8_t* group, std::size_t len, ByteOrder from);

// Header and records in one call; false when the header cannot be converted
// or the records need more work than their length allows.
bool convert_command_group(std::uint8_t* group, std::size_t len);
bool convert_response_group(std::uint8_t* group, std::size_t len);

}  // namespace tavp
