/*
 * Keeps hosts and their tokens as a doubly linked list that is changed through the caller's head
 * pointer. Elements are built with their own copies of name and token, linked in at the head or in
 * strcmp order, and freed through release_element, whether one is deleted or the whole list goes.
 * Deletion recognises the first element by its null stl_prev, so insertion has to keep both links
 * right.
 */
#include "hostauth/thlist/thl_list.h"

#include <cstdlib>
#include <cstring>

#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/token/host_token.h"

using namespace hostauth;

namespace {

bool token_ok(sec_buffer_t t) { return t != nullptr && t->value != nullptr && t->length > 0; }

void release_element(sec_thlist_s *e) {
  if (e->stl_hostname != nullptr)
    sec__safe_free(e->stl_hostname, std::strlen(e->stl_hostname) + 1);
  free_token(e->stl_id);
  sec__safe_free(e, sizeof(*e));
}

}  // namespace

namespace hostauth {

bool same_token(sec_buffer_t a, sec_buffer_t b) {
  // Two missing tokens count as equal, one missing token as different; past this test both
  // descriptors can be read.
  if (a == nullptr || b == nullptr)
    return a == b;
  return a->length == b->length &&
         (a->length <= 0 || std::memcmp(a->value, b->value, static_cast<std::size_t>(a->length)) == 0);
}

sec_thlist_s *thlist_tail(sec_thlist_s *list) {
  while (list != nullptr && list->stl_next != nullptr)
    list = list->stl_next;
  return list;
}

}  // namespace hostauth

kz_int32_t sec__copy_host_token(sec_buffer_t orig, sec_buffer_t *newtoken) {
  static const char *kFunc = "sec__copy_host_token";
  if (!token_ok(orig))
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(orig));
  if (newtoken == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  auto *desc = static_cast<sec_buffer_t>(std::calloc(1, sizeof(sec_buffer_s)));
  if (desc == nullptr)
    return err_nomem("sec__copy_host_token(1)", sizeof(sec_buffer_s));
  // The length is above 0 here, so a null result means memory is short and not an empty token.
  desc->value = std::malloc(static_cast<std::size_t>(orig->length));
  if (desc->value == nullptr) {
    std::free(desc);
    return err_nomem("sec__copy_host_token(2)", orig->length);
  }
  std::memcpy(desc->value, orig->value, static_cast<std::size_t>(orig->length));
  desc->length = orig->length;
  *newtoken = desc;
  return 0;
}

kz_int32_t sec__create_thlist_entry(const char *hname, sec_buffer_t htoken, sec_thlist_s **hentry) {
  static const char *kFunc = "sec__create_thlist_entry";
  if (hname == nullptr || hname[0] == '\0')
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(hname));
  if (!token_ok(htoken))
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  if (hentry == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  auto *e = static_cast<sec_thlist_s *>(std::calloc(1, sizeof(sec_thlist_s)));
  if (e == nullptr)
    return err_nomem("sec__create_thlist_entry(1)", sizeof(sec_thlist_s));
  e->stl_hostname = strdup(hname);
  if (e->stl_hostname == nullptr) {
    std::free(e);
    return err_nomem("sec__create_thlist_entry(2)", static_cast<long>(std::strlen(hname) + 1));
  }
  int rc = sec__copy_host_token(htoken, &e->stl_id);
  if (rc != 0) {
    // stl_id is still null at this point, as sec__copy_host_token stores its result only on
    // success.
    release_element(e);
    return rc;
  }
  *hentry = e;
  return 0;
}

kz_int32_t sec__insert_thlist_entry(sec_thlist_s *entry, sec_thlist_s **after, int sortflag) {
  static const char *kFunc = "sec__insert_thlist_entry";
  if (entry == nullptr || entry->stl_hostname == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (after == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  entry->stl_prev = nullptr;
  entry->stl_next = nullptr;
  sec_thlist_s *head = *after;
  // An equal name does not go before the head but falls through to the walk below, which keeps
  // equal names in the order they were inserted. A sorted insertion relies on the list being in
  // order already, so elements put at the head with sortflag 0 can spoil it.
  if (sortflag == 0 || head == nullptr || std::strcmp(entry->stl_hostname, head->stl_hostname) < 0) {
    entry->stl_next = head;
    if (head != nullptr)
      head->stl_prev = entry;
    *after = entry;
    return 0;
  }
  sec_thlist_s *at = head;  // the last element not sorting after the new one
  // With the names a, b, b, d, a new b stops at the second b, because d compares greater, and is
  // linked between those two.
  while (at->stl_next != nullptr && std::strcmp(at->stl_next->stl_hostname, entry->stl_hostname) <= 0)
    at = at->stl_next;
  entry->stl_next = at->stl_next;
  entry->stl_prev = at;
  if (at->stl_next != nullptr)
    at->stl_next->stl_prev = entry;
  at->stl_next = entry;
  return 0;
}

kz_int32_t sec__release_thlist(sec_thlist_s *list) {
  while (list != nullptr) {
    // The link is read before the element that holds it is freed.
    sec_thlist_s *next = list->stl_next;
    release_element(list);
    list = next;
  }
  return 0;
}

kz_int32_t sec_release_thl_list(sec_thlist_s *list) { return sec__release_thlist(list); }

// The result alone does not tell whether the name was found: a missing name gives 0 with *location
// null, a full match gives 0 with the element, and a different token gives 16 with the element.
kz_int32_t sec__find_entry_in_thlist(const sec_thlist_s *entry, sec_thlist_s *list, sec_thlist_s **location) {
  static const char *kFunc = "sec__find_entry_in_thlist";
  if (entry == nullptr || entry->stl_hostname == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  if (location == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  *location = nullptr;
  for (sec_thlist_s *e = list; e != nullptr; e = e->stl_next) {
    int c = std::strcmp(e->stl_hostname, entry->stl_hostname);
    // In ascending order no later element can match; in an unsorted list this would end the search
    // too soon.
    if (c > 0)
      break;
    if (c == 0) {
      *location = e;
      return same_token(e->stl_id, entry->stl_id) ? 0 : kNotListed;
    }
  }
  return 0;
}

kz_int32_t sec_add_host_token_to_list(const char *hostname, sec_buffer_t htoken, sec_thlist_s **list) {
  static const char *kFunc = "sec_add_host_token_to_list";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (!token_ok(htoken))
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  if (list == nullptr)
    return err_param(kBadArg, kFunc, 3, 0);
  sec_thlist_s *e = nullptr;
  int rc = sec__create_thlist_entry(hostname, htoken, &e);
  if (rc != 0)
    return rc;
  // list was checked before the element was made, so the insertion cannot fail and leave e without
  // an owner.
  return sec__insert_thlist_entry(e, list, 0);
}

kz_int32_t sec_del_host_token_from_list(const char *hostname, sec_thlist_s **list) {
  static const char *kFunc = "sec_del_host_token_from_list";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (list == nullptr || *list == nullptr)
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(list));
  for (sec_thlist_s *e = *list; e != nullptr; e = e->stl_next) {
    // Case counts here, unlike in the look-up in the file. Later elements of the same name stay in
    // the list.
    if (std::strcmp(e->stl_hostname, hostname) != 0)
      continue;
    if (e->stl_prev != nullptr)
      e->stl_prev->stl_next = e->stl_next;
    else
      *list = e->stl_next;
    if (e->stl_next != nullptr)
      e->stl_next->stl_prev = e->stl_prev;
    release_element(e);
    return 0;
  }
  return kNotListed;
}
