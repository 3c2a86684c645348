// The group daemon's error-log templates, named by their index. A trace line
// that carries one of these labels makes an error-log entry from it.
#pragma once

#include <cstdint>

enum EGsFfdcTemplate : std::uint32_t {
  GS_START_ST = 0,
  GS_STOP_ST = 1,
  GS_STARTERR_ER = 2,
  GS_ASSERT_EM = 3,
  GS_ERROR_ER = 4,
  GS_MESSAGE_ST = 5,
  GS_DOM_NOT_FORM_WA = 6,
  GS_DOM_MERGE_ER = 7,
  GS_XSTALE_PRCLM_ER = 8,
  GS_INVALID_MSG_ER = 9,
  GS_TS_RETCODE_ER = 10,
  GS_CLNT_SOCK_ER = 11,
  GS_AUTH_DENIED_ST = 12,
  GS_DEACT_FAIL_ST = 13,
  GS_AUXMON_START_ST = 14,
  GS_AUXMON_STOP_ST = 15,
  GS_AUXMON_ERROR_ER = 16,
  GS_AUXMON_STARTERR_ER = 17,
  GS_MASTER_NOT_RESPOND_WA = 18,
  GS_MASTER_STOPPED_WA = 19,
  // Beyond the twenty of the daemon's table: the report of the guard that
  // drops heartbeat datagrams failing the domain key's check: the node whose
  // datagrams are dropped (a forger, or a node with another key) is named in
  // the error log with what to do, not only counted among dropped traffic.
  GS_KEY_CHECK_ER = 20,
};

constexpr std::uint32_t kNumGsFfdcTemplates = 21;

// Error types of an entry.
constexpr int kFfdcTypeEmergency = 0;
constexpr int kFfdcTypeError = 1;
constexpr int kFfdcTypeInfo = 2;
constexpr int kFfdcTypeWarning = 4;
