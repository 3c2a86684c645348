/*
 * Drops a record unless its category's level exceeds `above`, before any formatting is done.
 * Levels are unsigned, so -1 lets all through, while 0 needs level 1.
 */
#include "tavd/core/trace_points.h"

#include <cstdio>

#include "platform/kz_tr/tr.h"

unsigned char trace_levels[TRC_CATEGORIES];

void tavd_trace(tavd_trace_cat c, int above, int record_id, const char* fmt, ...) {
  if (trace_levels[c] <= above) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(TAVD_TRACE_COMPONENT, record_id, fmt, ap);
  va_end(ap);
}

void tavd_trace_data(tavd_trace_cat c, int above, int record_id, const void* data, std::size_t length) {
  if (trace_levels[c] <= above) return;
  tr_record_data_1(TAVD_TRACE_COMPONENT, record_id, 1, data, length);
}
