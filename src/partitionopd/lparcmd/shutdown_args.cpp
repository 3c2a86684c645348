#include "partitionopd/lparcmd/shutdown_args.h"

#include <cctype>
#include <cstring>

#include "partitionopd/messages/partop_messages.h"

namespace partop {

std::optional<std::vector<std::string>> shutdown_words(const std::string& args, std::string* bad) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
    if (i >= args.size()) break;
    std::size_t start = i;
    while (i < args.size() && args[i] != ' ' && args[i] != '\t') ++i;
    std::string w = args.substr(start, i - start);
    bool ok = true;
    for (unsigned char c : w) ok = ok && (std::isalnum(c) || std::strchr("+-:.,=_", c));
    if (!ok) {
      if (bad) *bad = w;
      return std::nullopt;
    }
    words.push_back(std::move(w));
  }
  return words;
}

int __IllegalString(const std::string& s) {
  if (s.find_first_of(">|;") == std::string::npos) return 0;
  __VWarning("Illegal Args - contains bad character<%s>.", s.c_str());
  return 1;
}

}  // namespace partop
