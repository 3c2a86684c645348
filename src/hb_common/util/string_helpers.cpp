#include "hb_common/util/string_helpers.h"

#include <cstdio>
#include <cstring>

#include "hb_common/util/counted_alloc.h"

char* copy_string(const char* s) {
  std::size_t n = std::strlen(s) + 1;
  void* p = nullptr;
  cpp_malloc(&p, static_cast<int>(n), "copy_string");
  std::memcpy(p, s, n);
  return static_cast<char*>(p);
}

char* make_2_strings(const char* s1, const char* s2) {
  std::size_t n1 = std::strlen(s1) + 1, n2 = std::strlen(s2) + 1;
  void* p = nullptr;
  cpp_malloc(&p, static_cast<int>(n1 + n2), "make_2_strings");
  std::memcpy(p, s1, n1);
  std::memcpy(static_cast<char*>(p) + n1, s2, n2);
  return static_cast<char*>(p);
}

int get_2_strings(const char* block, char** s1, char** s2) {
  *s1 = copy_string(block);
  *s2 = copy_string(block + std::strlen(block) + 1);
  return 0;
}

void remove_first_word(char* str, char c) {
  char* hit = std::strchr(str, c);
  if (hit == nullptr) {
    str[0] = '\0';
    return;
  }
  std::memmove(str, hit + 1, std::strlen(hit + 1) + 1);
}

void remove_last_word(char* str, char c) {
  std::size_t n = std::strlen(str);
  // The last c that is not the final character.
  for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
    if (str[i] == c) {
      str[i + 1] = '\0';
      return;
    }
  }
  str[0] = '\0';
}

void syntax_error(const char* text) {
  std::fprintf(stderr, "\n******************** %s: syntax error *******\n\n", text);
}
