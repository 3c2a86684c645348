// How much text the name lists of one command may bring into validation.
//
// A list is a count and an array of offsets into the record, each naming a
// text; validation reads (and copies) every name. Nothing in the framing stops
// a client from pointing every offset at the same long text, so a record of a
// few hundred kilobytes could name gigabytes. An honest record holds each of
// its texts once: every list of a command together may name at most twice the
// record's length in text, texts that are absent or unterminated counting the
// bytes that had to be searched for their end, and the measuring itself stops
// at that bound. The lists: attribute names of registrations and queries, the
// names of definition queries, node names of class actions and online
// commands, peer-domain names, the attribute names of define and set commands
// and the strings of their string-array values. Main thread.
#pragma once

#include <cstdint>

#include "tavd/commands/cmd_record.h"

// False when the command's lists name more text than the bound allows.
bool cmd_texts_fit(const cmd_view& c);

// What a record of `length` bytes may name in all.
inline std::uint64_t cmd_text_budget(std::uint32_t length) { return 2 * std::uint64_t{length}; }
