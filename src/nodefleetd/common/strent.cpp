/*
 * Builds, searches and releases the list. Elements come from make as two heap blocks, the node and
 * its string, and freestrlst frees both with free().
 */
#include "nodefleetd/common/strent.h"

#include <cstdlib>
#include <cstring>

namespace {

strent* make(const char* s, std::size_t n) {
  auto* e = static_cast<strent*>(std::malloc(sizeof(strent)));
  if (!e) return nullptr;
  // The extra zeroed byte ends the string, since memcpy brings no terminator.
  e->str = static_cast<char*>(std::calloc(n + 1, 1));
  if (!e->str) {
    std::free(e);
    return nullptr;
  }
  std::memcpy(e->str, s, n);
  e->next = nullptr;
  return e;
}

}  // namespace

strent* parsestr(const char* text, char delimiter) {
  if (!text || !*text) return nullptr;
  strent* head = nullptr;
  strent* tail = nullptr;
  const char* p = text;
  for (;;) {
    const char* d = std::strchr(p, delimiter);
    std::size_t n = d ? static_cast<std::size_t>(d - p) : std::strlen(p);
    strent* e = make(p, n);
    if (!e) {
      // Releases what was built so far, so the caller gets the whole list or null.
      freestrlst(head);
      return nullptr;
    }
    if (tail)
      tail->next = e;
    else
      head = e;
    tail = e;
    // With ',' the text "a,,b," gives "a", "" and "b": the last delimiter has nothing after it, so
    // the loop ends.
    if (!d || !d[1]) break;
    p = d + 1;
  }
  return head;
}

void freestrlst(strent* list) {
  while (list) {
    strent* next = list->next;
    std::free(list->str);
    std::free(list);
    list = next;
  }
}

int checkstrinlist(const char* s, const strent* list) {
  if (!s) return 0;
  for (; list; list = list->next)
    if (list->str && std::strcmp(list->str, s) == 0) return 1;
  return 0;
}

strent* createstrent(const char* s) { return s ? make(s, std::strlen(s)) : nullptr; }

void addstrtolst(strent* list, strent* node) {
  if (!list) return;
  while (list->next) list = list->next;
  // node->next is left alone, so a node that heads a list brings its followers along.
  list->next = node;
}

int addstrifuniqtolist(const char* s, strent* list) {
  // The head pointer is passed by value, so an empty list cannot get its first element here; start
  // one with createstrent.
  if (!list || !s) return -1;
  if (checkstrinlist(s, list)) return 0;
  strent* e = createstrent(s);
  if (!e) return -1;
  addstrtolst(list, e);
  return 1;
}

unsigned strlstlen(const strent* list) {
  unsigned n = 0;
  for (; list; list = list->next) ++n;
  return n;
}
