// The manager's singly linked list of owned strings, passed between its
// classes (member lists, host lists, lines of a command's output). A list is
// the pointer to its first element (null: empty); every element and its
// string are heap blocks the list owns, released with freestrlst. Lists have
// no lock: one thread at a time owns a list.
#pragma once

struct strent {
  char* str;
  strent* next;
};

// Splits `text` at every `delimiter`: two delimiters in a row give an empty
// element, a leading one an empty first element, a trailing one nothing.
// Null for a null or empty text, or when memory runs out.
strent* parsestr(const char* text, char delimiter);
void freestrlst(strent* list);
// 1 when some element equals `s` exactly, else 0.
int checkstrinlist(const char* s, const strent* list);
// A new unlinked element holding a copy of `s`; null for a null `s` or no memory.
strent* createstrent(const char* s);
// Links `node` after the last element of `list` (a null list: nothing).
void addstrtolst(strent* list, strent* node);
// Appends a copy of `s` unless an element equals it: 1 appended, 0 present,
// -1 a null list or no memory.
int addstrifuniqtolist(const char* s, strent* list);
// How many elements the list has.
unsigned strlstlen(const strent* list);
