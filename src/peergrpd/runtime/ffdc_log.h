// The group daemon's error-log entries and the passing on of the last
// first-failure id to its clients.
#pragma once

#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/ffdc_templates.h"

// Makes one error-log entry of error type `event` from the template with index
// tmpl_label_in; the new id is written to *fcid (all zero when none was made).
// Details over 100 characters are cut to 94 and ".....". Returns the error
// log's return code; codes other than 0, 34 and 38 are noted in the short log.
int peergrp_ffdclog(int event, unsigned int tmpl_label_in, char (*fcid)[FFDCID::kLength],
                    const char* assoc_fid, const char* source_name, const char* sidlevel,
                    int lineno, const char* detail_data, int detail_len);

// When the trace stream holds a last first-failure id: sends it to every
// connected client, clears it when `clear` is non-zero, sleeps usecs
// microseconds and traces that it was sent. Returns 0; re-entry returns at once.
int peergrp_send_ffdc_and_wait(int clear, int usecs);

// Forgets the last first-failure id.
void peergrp_clear_ffdc_if_exist();
