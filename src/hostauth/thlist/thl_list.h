// Trusted host lists in memory: a doubly linked list of host names with their
// tokens. A list is a pointer to its first element (null is the empty list);
// every element owns its name and its token, and releasing a list zeroes and
// frees them. Lists are not shared: each caller owns its lists, so no
// locking; any thread.
//
// Orders: an unsorted list read from the file holds the live records in the
// reverse of their file order; a sorted list is in ascending byte order of the
// names (case-sensitive), a name equal to names already present going after
// them, so equal names keep their file order.
#pragma once

#include "hostauth/common/sec_buffer.h"

struct sec_thlist_s {
  char *stl_hostname;          // owned text, UTF-8 as stored in the file
  sec_buffer_t stl_id;         // owned token: descriptor and bytes
  struct sec_thlist_s *stl_next;
  struct sec_thlist_s *stl_prev;  // null for the first element
};
typedef struct sec_thlist_s sec_thlist_desc;
typedef struct sec_thlist_s *sec_thlist_t;

// A new element with copies of name and token (links null) in *hentry.
kz_int32_t sec__create_thlist_entry(const char *hname, sec_buffer_t htoken, sec_thlist_s **hentry);

// A copy of a token (new descriptor, new bytes) in *newtoken.
kz_int32_t sec__copy_host_token(sec_buffer_t orig, sec_buffer_t *newtoken);

// Inserts entry into the list whose head pointer is *after: at the head when
// sortflag is 0, else at its sorted place (after equal names). Takes ownership.
kz_int32_t sec__insert_thlist_entry(sec_thlist_s *entry, sec_thlist_s **after, int sortflag);

// Release a whole list (null accepted); always 0.
kz_int32_t sec__release_thlist(sec_thlist_s *list);
kz_int32_t sec_release_thl_list(sec_thlist_s *list);

// Searches a sorted list for the first element with the name of entry:
// *location receives it or null; 0, or 16 (no message) when the element found
// holds a different token.
kz_int32_t sec__find_entry_in_thlist(const sec_thlist_s *entry, sec_thlist_s *list, sec_thlist_s **location);

// Puts a new element (copies of name and token) at the head of *list.
kz_int32_t sec_add_host_token_to_list(const char *hostname, sec_buffer_t htoken, sec_thlist_s **list);

// Removes and releases the first element whose name equals hostname exactly;
// its successor becomes the head when it was the head; 16 (no message) when no
// element has the name.
kz_int32_t sec_del_host_token_from_list(const char *hostname, sec_thlist_s **list);

namespace hostauth {
// True when two tokens have the same length and bytes.
bool same_token(sec_buffer_t a, sec_buffer_t b);
// The last element of a list (null for the empty list).
sec_thlist_s *thlist_tail(sec_thlist_s *list);
}  // namespace hostauth
