// The daemon's 97 internal counters, shown by the long status report under
// fixed names. Main thread, except the security counters (atomic).
#pragma once

#include <atomic>
#include <cstdint>

// Sizes both arrays below. The highest enumerator is 96, so a counter added after it must raise
// this number too.
inline constexpr int kDaemonCounters = 97;

// The values are array indexes shared with the name table, hence written out. Slots 22 to 47, 63
// and 66 to 87 have no enumerator here.
enum daemon_counter {
  CNT_GS_INIT = 0, CNT_GS_JOIN = 1, CNT_GS_RESP_CB = 2, CNT_WRITEV = 3, CNT_MSGS_WRITTEN = 4,
  CNT_MAX_WRITTEN = 5, CNT_CCI_REJECTS = 6, CNT_TAV_REJECTS = 7, CNT_RETRY_REQ = 8, CNT_RETRY_RSP = 9,
  CNT_INTERVAL_USER = 10, CNT_TOTAL_USER = 11, CNT_INTERVAL_SYS = 12, CNT_TOTAL_SYS = 13,
  CNT_INTERVAL_TIME = 14, CNT_TOTAL_TIME = 15, CNT_LCCB_CREATED = 16, CNT_LCCB_FREED = 17,
  CNT_CTB_CREATED = 18, CNT_CTB_FREED = 19, CNT_SMB_CREATED = 20, CNT_SMB_FREED = 21,
  CNT_SCHED_ELEMS = 48, CNT_FREE_ELEMS = 49, CNT_XCB_ALLOC = 50, CNT_XCB_FREE = 51,
  CNT_XCB_FREE_CMDLIST = 52, CNT_XCB_FREE_MCMDLIST = 53, CNT_XCB_FREE_CLNTCMD = 54, CNT_XCB_FREE_CLNTRSP = 55,
  CNT_XCB_FREE_FRMPEER = 56, CNT_XCB_FREE_ALLPEER = 57, CNT_XCB_FREE_TOPEER = 58, CNT_XCB_FREE_PEERRSP = 59,
  CNT_XCB_FREE_RMRSP = 60, CNT_XCB_FREE_RMCMD = 61, CNT_XCB_FREE_UNKNOWN = 62,
  CNT_GQ_ELEMS = 64, CNT_FREE_GQ_ELEMS = 65,
  CNT_SEC_RECONCILE = 88, CNT_SEC_AUTHENT = 89, CNT_SEC_MISSED = 90, CNT_SEC_WAKE_SEC = 91,
  CNT_SEC_WAKE_MAIN = 92, CNT_SEC_ENQ_REQ = 93, CNT_SEC_DEQ_REQ = 94, CNT_SEC_ENQ_RSP = 95, CNT_SEC_DEQ_RSP = 96,
};

extern std::atomic<std::int32_t> daemon_cntrs[kDaemonCounters];
extern const char* const daemon_cntr_names[kDaemonCounters];

// The relaxed addition is atomic but orders no other memory, so a counter cannot signal that other
// data is ready. The index is not range-checked.
inline void count(daemon_counter c, std::int32_t by = 1) { daemon_cntrs[c].fetch_add(by, std::memory_order_relaxed); }
