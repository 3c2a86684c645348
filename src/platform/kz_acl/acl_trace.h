// The ACL library's trace component "_SEL": five categories whose levels the
// trace library keeps in acl__trace_detail_levels. Registered once per
// process before any trace point is evaluated; registration never disturbs
// the thread's pending error.
#pragma once

#include <cstdint>

#include "platform/kz_cu/cu_time.h"

enum acl_trace_category : int {
  ACL_TRACE_ERRORS = 0,
  ACL_TRACE_INFO = 1,
  ACL_TRACE_API = 2,
  ACL_TRACE_BUFFER = 3,
  ACL_TRACE_PERF = 4,
};

extern unsigned char acl__trace_detail_levels[5];
extern cu_timeinfo_t timeinfo;

int acl__trace_register_component(void);
void acl__trace_unregister_component(void);

namespace acl {

int trace_level(acl_trace_category c);
// Trace point `id` of category c, written when its level is at least min; a
// null fmt records the point number only.
void trace(acl_trace_category c, int min, int id, const char* fmt = nullptr, ...) __attribute__((format(printf, 4, 5)));

// API entry and exit points of a public routine: level 1 records the point
// number, level 8 the data point with its text.
void api_entry(int id1, int id8, const char* fmt = nullptr, ...) __attribute__((format(printf, 3, 4)));
void api_exit(int id1, int id_fail, int id_ok, int rc);
// The same with the line count of the ACL text read (its level-8 records).
void api_exit_lines(int id1, int id_fail, int id_ok, int rc, int lines);

// Elapsed-time points of the Perf category, from a counter reading.
std::uint64_t perf_start();
void perf_point(int id, int min, std::uint64_t start, const char* what);
// A performance point that also gives the line count.
void perf_point_lines(int id, int min, std::uint64_t start, const char* what, int lines);

}  // namespace acl
