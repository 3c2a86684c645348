// Splitting of argument and environment texts into words, without a shell:
// words are separated by blanks and tabs; "..." groups (backslash escapes
// '"' and '\\' inside), '...' groups literally, so "" is an empty word.
#pragma once

#include <string>
#include <vector>

namespace opctl {

// Appends the words of text to *words; false (with why) on an unterminated quote.
bool split_words(const std::string& text, std::vector<std::string>* words, std::string* why);
// As split_words, and every word must read NAME=value with a valid NAME.
bool split_environment(const std::string& text, std::vector<std::string>* words, std::string* why);

}  // namespace opctl
