// The daemon's compiled-in message texts (catalog kz_tav.cat, set 3).
//
// Numbers 1 to 203 map to the "2610-" identifiers in blocks: 33-49 are
// 2610-200 to 216, 50-78 2610-300 to 335, 79-116 2610-336 to 373, 117-135
// 2610-400 to 418, then single ranges up to 203 (2610-224); 1-32, 163-181 and
// 197-199 are the status report's informational texts without a prefix.
// Reserved numbers read "<id> Reserved message".
#pragma once

#define TAVD_MSG_COUNT 204
#define TAVD_CATALOG "kz_tav.cat"
#define TAVD_MSG_SET 3
#define TAVD_BAD_MSG_ID "Bad message id for message set tavd_set"

extern const char* const cu_mesgtbl_tavd_set[TAVD_MSG_COUNT];
