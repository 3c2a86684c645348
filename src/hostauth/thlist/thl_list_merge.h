// Set operations between two sorted trusted host lists. Names are compared
// byte for byte; "localhost" (any letter case) never enters a result; a name
// found in both inputs with different tokens stops the operation with 16
// (2650-993). The inputs are left unchanged; the result is a new sorted list.
#pragma once

#include "hostauth/thlist/thl_list.h"

namespace hostauth {
constexpr int kMergeUnion = 0;
constexpr int kMergeIntersection = 1;
constexpr int kMergeDifference = 2;  // symmetric difference
}  // namespace hostauth

// *merged receives the result of command 0 (union), 1 (intersection) or 2
// (symmetric difference), or null on failure.
kz_int32_t sec_merge_thl_lists(sec_thlist_s *in1, sec_thlist_s *in2, int command, sec_thlist_s **merged);

kz_int32_t sec__union_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged);
kz_int32_t sec__intersect_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged);
kz_int32_t sec__differ_thlists(sec_thlist_s *in1, sec_thlist_s *in2, sec_thlist_s **merged);
