// Dumps of instances into the trace (one-time dumps the administrator asks
// for): a variable instance with its resource and values, a cached persistent
// attribute with its value. Records go out whatever the category's level.
#pragma once

#include <cstdint>

#include "tavd/core/trace_points.h"

struct var_inst;
struct cached_pattr;

// Record `record_id`: class, attribute, state, the instance and the resource's
// handle; then the current and previous values, by data type (0x167 int32 ...
// 0x16C float64, 0x16D other types, as type and bytes).
void dump_instance(tavd_trace_cat cat, const var_inst* v, int record_id);
// Record `record_id` (0x16E by default): owner and attribute name
// ("locally_undefined_attribute" for one the class does not define); then the
// value, by type (0x16F int32 ... 0x174 float64, 0x175 other types).
void dump_cached_pattr(tavd_trace_cat cat, const char* owner, const cached_pattr* c, int record_id = 0x16E);
