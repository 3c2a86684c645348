// The stanzas aclstanzaput reads from its standard input and the rewrite
// of an ACL file with them in place, apart from the files so that the
// rewrite can be checked and fuzzed on bytes.
//
// Input: stanzas, each a header line (first character not a blank, tab,
// "#" or line feed; its name the first word) followed by its lines (every
// line that starts with a blank, tab, "#" or line feed); lines before the
// first header are ignored. A stanza of its header alone removes that
// stanza; one with any further line replaces it (or is appended) with its
// lines exactly as read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace stanzaput {

inline constexpr std::size_t kMaxStanzas = 16;
inline constexpr std::size_t kMaxStanzaLines = 64;
// Longest input line taken (line feed included); a longer one is refused,
// never split: the tail of a split entry line would stand at the start of a
// line of its own and be read as a stanza header. The ACL file's own lines
// are taken whole.
inline constexpr std::size_t kMaxLine = 1023;
inline constexpr std::size_t kMaxName = 255;

struct Stanza {
  std::string name;
  std::vector<std::string> lines;  // line 0 is the header
  bool used = false;
};

// Reads the stanzas; false with the message in *error.
bool read_stanzas(FILE* in, std::vector<Stanza>* stanzas, std::string* error);
// The same from bytes (tests, fuzzing).
bool read_stanzas(const std::string& text, std::vector<Stanza>* stanzas, std::string* error);

// The ACL file `acl` with the stanzas put in place, into *out; false with the
// message in *error. Marks the stanzas used.
bool rewrite(const std::string& acl, std::vector<Stanza>* stanzas, std::string* out, std::string* error);

// A line is blank when before its end, a line feed, "#" or "//" it holds
// only blanks and tabs.
bool is_blank_line(const std::string& line);

}  // namespace stanzaput
