// The security library's trace component "_SEA": six categories whose detail
// levels the trace library keeps in sec__trace_detail_levels. Level 1 of a
// category records identifiers only, level 8 data as well. Registration is
// done once per process and never disturbs the thread's pending error.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_mal/mal_types.h"

enum sec_trace_category : int {
  SEC_TRACE_ERRORS = 0,
  SEC_TRACE_INFO = 1,
  SEC_TRACE_API = 2,
  SEC_TRACE_BUFFER = 3,
  SEC_TRACE_SVCTKN = 4,
  SEC_TRACE_CTXTKN = 5,
};

extern unsigned char sec__trace_detail_levels[6];

// Registers "_SEA" (once; later calls do nothing) and removes it.
void sec__trace_register_dizur(void);
void sec__trace_unregister_dizur(void);

// The level of a category now (0 when tracing is off).
int sec__trace_level(sec_trace_category category);

// A formatted record of a category, written when its level is at least `min`.
void sec__trace_fmt(sec_trace_category category, int min, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// API level 1: the routine's name; level 8: name and result, and with a status
// also its major, minor, mechanism code and description.
void sec__trace_routine_end(const char* name, int rc, const sec_status_s* st);
// Buffer level 1: the buffer's type byte (0 without a value); level 8: the
// length and the bytes.
void sec__trace_buffer(const sec_buffer_s* b);
// An invalid-token record when the first word is not the tag of a service
// (0x73657276) or context (0x636F6E74) token and the category is on.
void sec__trace_service_token(const void* tkn);
void sec__trace_context_token(const void* tkn);
