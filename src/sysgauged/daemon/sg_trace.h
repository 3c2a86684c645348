// The host manager's trace component "_SGD" with its two categories, Errors
// (0) and Info (1). Every part of the daemon writes through these calls; they
// do nothing before the component is registered (tests of single parts).
#pragma once

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_trace_manager.h"

namespace sysgauge {

enum TraceCategory { kTraceErrors = 0, kTraceInfo = 1 };

// The program-wide component (null until main makes it).
extern norq_base::CTraceComponent* pTrace;

void trace_error(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_info(int id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void trace_error_object(int id, const char* function, const cu_error_t* err);

}  // namespace sysgauge
