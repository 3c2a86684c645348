// Dumps of instances into the trace (one-time dumps the administrator asks
// for): a variable instance with its resource and values, a cached persistent
// attribute with its value. Records go out whatever the category's level.
#pragma once

#include <cstdint>

#include "tavd/core/trace_points.h"

struct var_inst;
struct cached_pattr;

// Data record `record_id`: class and attribute names (texts), the variable's
// state (u16), the instance's address (u64) and the resource's 20-byte handle;
// then the current and previous values, by data type: 0x167 int32, 0x168
// uint32 (4 bytes each), 0x169 int64, 0x16A uint64 (8 bytes), 0x16B float32
// and 0x16C float64 (as doubles), 0x16D other types (u32 type, then each value
// as u32 length and bytes).
void dump_instance(tavd_trace_cat cat, const var_inst* v, int record_id);
// Data record `record_id` (0x16E by default): owner and attribute names
// ("locally_undefined_attribute" for one the class does not define); then the
// value, by type as above (0x16F int32 ... 0x174 float64, 0x175 other types).
void dump_cached_pattr(tavd_trace_cat cat, const char* owner, const cached_pattr* c, int record_id = 0x16E);
