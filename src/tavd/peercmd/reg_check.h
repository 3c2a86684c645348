// Checks of a peer's event registration before it reaches the registration code,
// which takes the record as a local client's validator left it.
#pragma once

#include <cstdint>
#include <string>

struct reg_record;

// True when the record's kind is one of 'p', 'P', 'd', 'D' at the level of the
// command (`class_level`), and its expression (and its re-arm expression, when
// given) compiles against the class naming only the record's attribute, and its
// cached attributes are ascending persistent attributes of the class.
// Otherwise false with a short reason in `why`.
bool peer_reg_record_fits(const reg_record& rec, std::uint16_t class_id, bool class_level, std::string* why);
