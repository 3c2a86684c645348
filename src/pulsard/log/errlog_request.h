// An error-log request handed from any thread to the logging thread.
//
// Allocated with new by the requesting thread; the logging thread writes the entry
// and deletes the record. It never leaves the process, so it is an ordinary record.
#pragma once

#include "platform/kz_ffdc/ffdc.h"

struct errlog_log_thread {
  char afid[FC_EID_LENGTH];  // associated first-failure id; empty when none
  char FILE[256];            // source file, at most 255 characters
  int LINE;
  char version[50];          // source version, at most 49 characters
  int error_type;
  const fc_err_tbl_t* etblp;  // the template
  char detail_data[100];
  int total_len;             // detail bytes in use
};
