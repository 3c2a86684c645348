#include "platform/opctl/text_words.h"

namespace opctl {

bool split_words(const std::string& text, std::vector<std::string>* words, std::string* why) {
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i >= n) return true;
    std::string word;
    while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
      char c = text[i];
      if (c == '"') {
        ++i;
        while (i < n && text[i] != '"') {
          if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
          word += text[i++];
        }
        if (i >= n) {
          *why = "unterminated double quote";
          return false;
        }
        ++i;
      } else if (c == '\'') {
        ++i;
        while (i < n && text[i] != '\'') word += text[i++];
        if (i >= n) {
          *why = "unterminated single quote";
          return false;
        }
        ++i;
      } else {
        word += c;
        ++i;
      }
    }
    words->push_back(std::move(word));
  }
}

bool split_environment(const std::string& text, std::vector<std::string>* words, std::string* why) {
  std::vector<std::string> mine;
  if (!split_words(text, &mine, why)) return false;
  for (const std::string& w : mine) {
    size_t eq = w.find('=');
    bool ok = eq != std::string::npos && eq > 0;
    for (size_t k = 0; ok && k < eq; ++k) {
      char c = w[k];
      ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (k > 0 && c >= '0' && c <= '9');
    }
    if (!ok) {
      *why = "\"" + w + "\" is not NAME=value";
      return false;
    }
    words->push_back(w);
  }
  return true;
}

}  // namespace opctl
