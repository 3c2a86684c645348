// The daemon's trace: the component "_SEC" (platform/kz_cas/cas_trace.h) and
// its set-up from the daemon's settings.
#pragma once

#include "platform/kz_cas/cas_trace.h"

// Start-up step 6: trace file, size and levels from the settings. 0, 6 or the
// trace library's code; a failure leaves the library's own default in force.
int cas__setup_trace();

// The exit record (program name and process id) at Info levels 1, 4, 8.
void cas__trace_exit();
