/*
 * Turns one failure into an error-log entry and a system-log text, both based on the same row of a
 * fixed template table. A request is first checked against the size of the table, then the
 * system-log text is built, the detail shortened if need be, and both are handed to the error log
 * in one call. The function holds no state between calls; if the error log refuses the entry, a
 * line in the short log is what remains of the event.
 */
#include "peergrpd/runtime/ffdc_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "peergrpd/runtime/log_files.h"
#include "platform/kz_ffdc/ffdc.h"

namespace {
constexpr int kSyslogMessageSize = 946;
constexpr int kMaxDetail = 100;
// The cut detail takes 94 characters plus five dots, 99 in all, so it stays inside both kMaxDetail
// and the buffer of that size.
constexpr int kCutDetail = 94;

const fc_err_detail_t kDetail[] = {
    {kMaxDetail, 5, 73, "DIAGNOSTIC EXPLANATION", FC_ERROR_DETAIL_ALPHA},
};

// The label is used only as text, through #label; its enumerator's value is not looked at, so
// nothing here ties a row to its index.
#define GS_TEMPLATE(label, msg, text) {0, #label, 5, msg, text, 1, kDetail}

}  // namespace

// The group daemon's error-log templates, indexed by EGsFfdcTemplate.
extern const fc_err_tbl_t fc_errtbl_peer_grp[kNumGsFfdcTemplates];
// Rows must stand in the order of EGsFfdcTemplate, because the enumerator is the subscript:
// GS_ERROR_ER is 4 and must be the fifth row. A new template needs its row, its enumerator and a
// higher kNumGsFfdcTemplates together; a missing row would compile and leave a zero-filled entry.
const fc_err_tbl_t fc_errtbl_peer_grp[kNumGsFfdcTemplates] = {
    GS_TEMPLATE(GS_START_ST, 1, "Rudor Adururer daemon started"),
    GS_TEMPLATE(GS_STOP_ST, 5, "Rudor Adururer daemon stopped"),
    GS_TEMPLATE(GS_STARTERR_ER, 9, "Internal logic error in Rudor Adururer daemon"),
    GS_TEMPLATE(GS_ASSERT_EM, 13, "Rudor Adururer daemon exits abnormally"),
    GS_TEMPLATE(GS_ERROR_ER, 17, "Internal logic error in Rudor Adururer daemon"),
    GS_TEMPLATE(GS_MESSAGE_ST, 21, "Rudor Adururer informational message"),
    GS_TEMPLATE(GS_DOM_NOT_FORM_WA, 25, "Rudor Adururer domain has not been established."),
    GS_TEMPLATE(GS_DOM_MERGE_ER, 29, "Rudor Adururer daemon exit to merge domains"),
    GS_TEMPLATE(GS_XSTALE_PRCLM_ER, 33, "Rudor Adururer daemon exit to re-join the domain"),
    GS_TEMPLATE(GS_INVALID_MSG_ER, 37, "Rudor Adururer daemon received an unknown message"),
    GS_TEMPLATE(GS_TS_RETCODE_ER, 41,
                "Connection failure between Rudor Adururer and Dudavude Rareduve"),
    GS_TEMPLATE(GS_CLNT_SOCK_ER, 45, "Connection failure on the Rudor Adururer client socket"),
    GS_TEMPLATE(GS_AUTH_DENIED_ST, 49, "User is not allowed to use Rudor Adururer daemon"),
    GS_TEMPLATE(GS_DEACT_FAIL_ST, 53,
                "Rudor Adururer daemon is unable to run the deactivate-script"),
    GS_TEMPLATE(GS_AUXMON_START_ST, 57, "Rudor Adururer AUXMON daemon started"),
    GS_TEMPLATE(GS_AUXMON_STOP_ST, 61, "Rudor Adururer AUXMON daemon stopped"),
    GS_TEMPLATE(GS_AUXMON_ERROR_ER, 65, "Rudor Adururer AUXMON daemon exits"),
    GS_TEMPLATE(GS_AUXMON_STARTERR_ER, 69, "Internal logic error in Rudor Adururer daemon"),
    GS_TEMPLATE(GS_MASTER_NOT_RESPOND_WA, 74, "Master daemon(ZEQ.DomainMgr) is not responding"),
    GS_TEMPLATE(GS_MASTER_STOPPED_WA, 78, "Master daemon(ZEQ.DomainMgr) is stopped improperly"),
    // The key guard's report (see GS_KEY_CHECK_ER).
    GS_TEMPLATE(GS_KEY_CHECK_ER, 82, "Datagrams of a node fail the domain key's check"),
};

int peergrp_ffdclog(int event, unsigned int tmpl_label_in, char (*fcid)[FFDCID::kLength],
                    const char* assoc_fid, const char* source_name, const char* sidlevel,
                    int lineno, const char* detail_data, int detail_len) {
  // A caller that doesn't want the id may pass null; the id then goes into scratch and is dropped.
  char scratch[FFDCID::kLength];
  char* out = fcid ? *fcid : scratch;
  // Zeroed before the index check, so that a rejected call also leaves an empty id and not the
  // caller's old bytes.
  std::memset(out, 0, FFDCID::kLength);
  if (tmpl_label_in >= kNumGsFfdcTemplates) return FC_BAD_ARGUMENT;
  const fc_err_tbl_t& tmpl = fc_errtbl_peer_grp[tmpl_label_in];
  // From here on a null detail has length 0, whatever length the caller gave.
  if (!detail_data || detail_len < 0) detail_len = 0;

  // Built before the cut below, since that changes detail_len: the system-log text is made from
  // the full detail, the entry from the shortened one.
  char syslogMsg[kSyslogMessageSize];
  fc_mk_syslog_msg_1(&tmpl, detail_data ? detail_data : "", detail_len, syslogMsg,
                     kSyslogMessageSize, KZ_CATD_NONE);

  // An associated id that isn't set is passed on as none.
  if (assoc_fid && fc_eid_is_set(assoc_fid) == false) assoc_fid = nullptr;

  char cut[kMaxDetail];
  const char* detail = detail_data ? detail_data : "";
  // A detail of exactly 100 characters goes through whole; one of 101 comes out as 99.
  if (detail_len > kMaxDetail) {
    std::memcpy(cut, detail, kCutDetail);
    std::memcpy(cut + kCutDetail, ".....", 5);
    detail = cut;
    detail_len = kCutDetail + 5;
  }

  // The system-log text comes back with every '%' doubled: it is the format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int rc = fc_log_error_1(out, assoc_fid, "peergrpd", "NORQ", source_name ? source_name : "",
                          sidlevel ? sidlevel : "", lineno, 0, event, tmpl.error_id, detail,
                          detail_len, nullptr, syslogMsg);
#pragma GCC diagnostic pop

  if (rc != FC_SUCCESS && rc != FC_LOG_DISABLED && rc != FC_NO_ERRLOG_FILE) {
    char note[512];
    std::snprintf(note, sizeof note, " FFDCLOG: fc_log_error() at file %s, line %d returned %d\n",
                  source_name ? source_name : "", lineno, rc);
    LogFiles::Get().NoteInShortLog(note);
  }
  return rc;
}
