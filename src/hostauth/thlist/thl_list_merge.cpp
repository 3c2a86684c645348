#include "hostauth/thlist/thl_list_merge.h"

#include "hostauth/common/ascii.h"
#include "hostauth/common/sec_error.h"

using namespace hostauth;

namespace {

bool is_localhost(const sec_thlist_s *e) { return ascii_icompare(e->stl_hostname, "localhost") == 0; }

int add_copy(const sec_thlist_s *e, sec_thlist_s **out) {
  sec_thlist_s *copy = nullptr;
  int rc = sec__create_thlist_entry(e->stl_hostname, e->stl_id, &copy);
  if (rc == 0)
    rc = sec__insert_thlist_entry(copy, out, 1);
  return rc;
}

// Looks the element's name up in a sorted list: 1 found (same token), 0 not
// found, or 16 after recording the disagreement.
int lookup(const sec_thlist_s *e, sec_thlist_s *in, const char *func) {
  sec_thlist_s *at = nullptr;
  int rc = sec__find_entry_in_thlist(e, in, &at);
  if (rc == kNotListed)
    return err_disagree(func, e->stl_hostname);
  if (rc != 0)
    return rc;
  return at != nullptr ? 1 : 0;
}

// Copies the elements of from whose presence in other is `want_found`.
int copy_where(sec_thlist_s *from, sec_thlist_s *other, bool want_found, const char *func, sec_thlist_s **out) {
  for (sec_thlist_s *e = from; e != nullptr; e = e->stl_next) {
    if (is_localhost(e))
      continue;
    int found = lookup(e, other, func);
    if (found != 0 && found != 1)
      return found;
    if ((found == 1) == want_found) {
      int rc = add_copy(e, out);
      if (rc != 0)
        return rc;
    }
  }
  return 0;
}

int finish(int rc, sec_thlist_s *result, sec_thlist_s **merged) {
  if (rc != 0) {
    sec__release_thlist(result);
    *merged = nullptr;
    return rc;
  }
  *merged = result;
  return 0;
}

}  // namespace

kz_int32_t sec__union_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged) {
  static const char *kFunc = "sec__union_thlists";
  sec_thlist_s *result = nullptr;
  int rc = copy_where(in1, nullptr, false, kFunc, &result);
  // A name of in2 goes in when it is not in the result yet (so a name twice
  // in in2 goes in once).
  for (sec_thlist_s *e = in2; rc == 0 && e != nullptr; e = e->stl_next) {
    if (is_localhost(e))
      continue;
    int found = lookup(e, result, kFunc);
    if (found == 0)
      rc = add_copy(e, &result);
    else if (found != 1)
      rc = found;
  }
  return finish(rc, result, merged);
}

kz_int32_t sec__intersect_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged) {
  static const char *kFunc = "sec__intersect_thlists";
  sec_thlist_s *result = nullptr;
  int rc = 0;
  if (in1 != nullptr && in2 != nullptr)
    rc = copy_where(in1, in2, true, kFunc, &result);
  return finish(rc, result, merged);
}

kz_int32_t sec__differ_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged) {
  static const char *kFunc = "sec__differ_thlists";
  sec_thlist_s *result = nullptr;
  int rc = copy_where(in1, in2, false, kFunc, &result);
  if (rc == 0)
    rc = copy_where(in2, in1, false, kFunc, &result);
  return finish(rc, result, merged);
}

kz_int32_t sec_merge_thl_lists(sec_thlist_s *in1, sec_thlist_s *in2, int command, sec_thlist_s **merged) {
  static const char *kFunc = "sec_merge_thl_lists";
  if (merged == nullptr)
    return err_param(kBadArg, kFunc, 4, 0);
  *merged = nullptr;
  switch (command) {
    case kMergeUnion:
      return sec__union_thlists(in1, in2, merged);
    case kMergeIntersection:
      return sec__intersect_thlists(in1, in2, merged);
    case kMergeDifference:
      return sec__differ_thlists(in1, in2, merged);
    default:
      return err_param(kBadArg, kFunc, 3, static_cast<std::uint32_t>(command));
  }
}
