// Trace points of the daemon: its 26 categories and their current levels,
// which the trace library keeps up to date (the tracing layer registers the
// array at start-up). Every part tests its category's level before it writes
// a record. Records go to the trace library as component "_MCD".
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Category numbers (indexes of trace_levels).
enum tavd_trace_cat {
  TRC_INIT = 0, TRC_CONFIG = 1, TRC_INSTS = 2, TRC_RMCTRL = 3, TRC_CCI = 4, TRC_MCP = 5, TRC_OBSV = 6,
  TRC_EVGN = 7, TRC_REG = 8, TRC_PCI = 9, TRC_MSGS = 10, TRC_QUERY = 11, TRC_GSI = 12, TRC_EVAL = 13,
  TRC_RDI = 14, TRC_SCHED = 15, TRC_SHM = 16, TRC_SEC = 17, TRC_ROUTG = 18, TRC_CMDPROC = 19, TRC_SAMI = 20,
  TRC_RSTREE = 21, TRC_RCV = 22, TRC_SRI = 23, TRC_DCFG = 24, TRC_IOLISTS = 25,
  TRC_CATEGORIES = 26,
};

#define TAVD_TRACE_COMPONENT "_MCD"

extern unsigned char trace_levels[TRC_CATEGORIES];

inline bool traced(tavd_trace_cat c, int above = 0) { return trace_levels[c] > above; }

// A formatted record (record id), written only when the category's level is
// above `above`.
void tavd_trace(tavd_trace_cat c, int above, int record_id, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
// A data record of raw bytes.
void tavd_trace_data(tavd_trace_cat c, int above, int record_id, const void* data, std::size_t length);
