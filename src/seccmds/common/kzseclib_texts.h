// The built-in texts of the security commands' catalog "kzseclib.cat", set 1,
// by message number (0 to 565). The commands' own texts come first; numbers
// the host authentication and message security libraries record come from
// those libraries, so the catalog built from this table holds every text a
// command may print. Numbers without a text give the bad-id text.
#pragma once

namespace seccmd {

constexpr const char *kKzseclibCatalog = "kzseclib.cat";
constexpr int kKzseclibSet = 1;
constexpr int kKzseclibCount = 566;
constexpr const char *kKzseclibBadId = "Bad message id for message set kzseclib_msg";

// The built-in text of message n; never null.
const char *kzseclib_text(int n);

// True when message n has a text of its own (for building the catalog file).
bool kzseclib_has_text(int n);

}  // namespace seccmd
