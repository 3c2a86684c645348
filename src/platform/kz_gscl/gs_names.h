// Names of the group-services codes for trace lines ("?" plus the number for
// codes without a name are written into a static per-thread buffer). Any thread.
#pragma once

#include "platform/kz_gscl/gs_client.h"

namespace norq_gscl {

const char* gscl_rc_name(int rc);
const char* gscl_request_type_name(int type);
// The names of the summary code's bits, joined with "|".
const char* gscl_summary_a_code_name(unsigned code);
const char* gscl_notification_type_name(int type);
const char* gscl_GSClientStateName(int state);
const char* gscl_GSWaitForRCName(int rc);

}  // namespace norq_gscl
