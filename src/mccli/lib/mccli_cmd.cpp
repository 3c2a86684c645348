#include "mccli/lib/mccli_cmd.h"

#include <unistd.h>

#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_texts.h"

namespace mccli {

std::vector<std::string> split_all(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  if (sep.empty()) return {text};
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = text.find(sep, pos);
    if (at == std::string::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

namespace {
// Position of the n-th separator, or npos.
std::size_t nth(const std::string& text, const std::string& sep, int n) {
  if (sep.empty() || n < 1) return std::string::npos;
  std::size_t pos = 0;
  for (int i = 1;; ++i) {
    std::size_t at = text.find(sep, pos);
    if (at == std::string::npos || i == n) return at;
    pos = at + sep.size();
  }
}
}  // namespace

std::string before_sep(const std::string& text, const std::string& sep, int n) {
  std::size_t at = nth(text, sep, n);
  return at == std::string::npos ? text : text.substr(0, at);
}

bool after_sep(const std::string& text, const std::string& sep, int n, std::string* rest) {
  std::size_t at = nth(text, sep, n);
  if (at == std::string::npos) return false;
  *rest = text.substr(at + sep.size());
  return true;
}

std::string piece(const std::string& text, const std::string& sep, int n) {
  std::vector<std::string> all = split_all(text, sep);
  return n >= 0 && static_cast<std::size_t>(n) < all.size() ? all[n] : std::string();
}

int count_seps(const std::string& text, const std::string& sep) {
  return static_cast<int>(split_all(text, sep).size()) - 1;
}

bool pairs_after_sep(const std::string& text, const std::string& sep, int n, char*** pairs, unsigned* count,
                     char*** options, unsigned* option_count) {
  std::string rest;
  if (!after_sep(text, sep, n, &rest) || rest.empty()) return true;
  return mccli_parse_name_value_list(rest.c_str(), sep.c_str(), pairs, count, options, option_count) == 0;
}

std::string bad_option_word(int argc, char** argv, int optind_after, int optopt_char) {
  // getopt has moved past the word when the option was its last letter.
  for (int i = optind_after; i >= 1 && i >= optind_after - 1; --i)
    if (i < argc && argv[i][0] == '-' && std::string(argv[i]).find(static_cast<char>(optopt_char)) != std::string::npos)
      return argv[i];
  return std::string("-") + static_cast<char>(optopt_char);
}

void report_bad_option(int argc, char** argv, int c) {
  mccli_flag_error(bad_option_word(argc, argv, optind, c == '?' || c == ':' ? optopt : c).c_str());
}

void print_usage(int set, int number) {
  const char* t = usage_text(set, number);
  mccli_output_message(set, number, t ? t : "");
}

}  // namespace mccli
