// What the resource commands share beyond the library: splitting operands
// at the input separator, the option scan's unknown-option report, and the
// usage print.
#pragma once

#include <string>
#include <vector>

namespace mccli {

// The pieces of text between separators (a substring); a text without any
// gives one piece.
std::vector<std::string> split_all(const std::string& text, const std::string& sep);
// The text before the n-th separator (n from 1), or the whole text when it
// has fewer.
std::string before_sep(const std::string& text, const std::string& sep, int n);
// The text after the n-th separator; none (false) when it has fewer.
bool after_sep(const std::string& text, const std::string& sep, int n, std::string* rest);
// The piece between separators n-1 and n (piece 0 is before the first).
std::string piece(const std::string& text, const std::string& sep, int n);
int count_seps(const std::string& text, const std::string& sep);
// The name/value pairs after the n-th separator (none when the text has fewer
// or nothing follows), and with `options` the option pairs among them: false
// when they cannot be read (reported).
bool pairs_after_sep(const std::string& text, const std::string& sep, int n, char*** pairs, unsigned* count,
                     char*** options = nullptr, unsigned* option_count = nullptr);

// The argument word that holds the unknown option getopt stopped at.
std::string bad_option_word(int argc, char** argv, int optind_after, int optopt);
// Reports the option the scan refused, getopt having returned c (with '?' or
// ':' the option is in optopt) and moved optind past it.
void report_bad_option(int argc, char** argv, int c);

// Prints usage message (set, number) with its built-in text.
void print_usage(int set, int number);

}  // namespace mccli
