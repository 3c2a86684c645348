// The daemon's 22 error-log templates (fc_errtbl_tavd), in entry order.
#pragma once

#include "platform/kz_ffdc/ffdc.h"

enum tavd_errlog_entry {
  TAVD_EL_STARTED = 0,        // TAVD_INFO_0_ST   "The daemon is started."
  TAVD_EL_STOPPED = 1,        // TAVD_INFO_1_ST   "The daemon is stopped." (reason)
  TAVD_EL_LOG_CHANGED = 2,    // TAVD_INFO_2_ST   "The default log file has been changed."
  TAVD_EL_BAD_ARGUMENT = 3,   // "Incorrect command argument detected."
  TAVD_EL_INTERNAL = 4,       // "Internal error."
  TAVD_EL_USER_ID = 5,        // "Cannot execute with the current user ID."
  TAVD_EL_SYSCALL = 6,        // "Unexpected system call error."
  TAVD_EL_CDB_OPEN = 7,
  TAVD_EL_CDB_ERROR = 8,
  TAVD_EL_CDB_VERSION = 9,
  TAVD_EL_RMDEF = 10,         // "Error in a Resource Manager definition file."
  TAVD_EL_DEFAULT_LOG = 11,   // "Cannot create default log file."
  TAVD_EL_RUN_DIR = 12,       // "Cannot create run directory."
  TAVD_EL_LOCK_FILE = 13,     // "Cannot create lock file."
  TAVD_EL_RM_START = 14,      // "Cannot start resource manager."
  TAVD_EL_SHM_KEY = 15,
  TAVD_EL_SHM_DUMP = 16,
  TAVD_EL_SHM_ERROR = 17,
  TAVD_EL_MSGTRACE = 18,      // "Cannot create message trace file."
  TAVD_EL_TRACE = 19,         // "Trace error."
  TAVD_EL_SERVICE_PORT = 20,  // "Cannot obtain service port number."
  TAVD_EL_NOT_RESPONDING = 21,
  TAVD_EL_COUNT = 22,
};

// Stop reasons of entry 1.
enum { TAVD_STOP_NORMAL = 1, TAVD_STOP_FORCED = 2, TAVD_STOP_SIGTERM = 3 };

extern const fc_err_tbl_t fc_errtbl_tavd[TAVD_EL_COUNT];
