// The domain manager's error-log entries (table fc_errtbl_DomainMgr, 17
// templates whose descriptions are in set 9 of the manager's catalog), the
// packing of an error object into an entry's 100 bytes of detail data, and
// the mapping of caught and remote errors through the framework's maps.
// Any thread.
#pragma once

#include <string>

#include <cstdint>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_ffdc/ffdc.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

enum ErrlogEntry : int {
  DOMAINMGR_STARTED_ST = 0,
  DOMAINMGR_STOPPED_ST = 1,
  DOMAINMGR_NOQUORUM_ER = 2,
  DOMAINMGR_PENDINGQUORUM_ER = 3,
  DOMAINMGR_HASQUORUM_ST = 4,
  DOMAINMGR_REBOOTOS_ER = 5,
  DOMAINMGR_HALTOS_ER = 6,
  DOMAINMGR_EXITCS_ER = 7,
  DOMAINMGR_EXIT_CONFIG_ST = 8,
  DOMAINMGR_EXIT_COMMIT_ER = 9,
  DOMAINMGR_EXIT_GS_ER = 10,
  DOMAINMGR_MERGE_ST = 11,
  DOMAINMGR_ONLINE_ST = 12,
  DOMAINMGR_OFFLINE_ST = 13,
  DOMAINMGR_OFFLINEFAILED_ER = 14,
  DOMAINMGR_ONLINEFAILED_ER = 15,
  DOMAINMGR_ERROR_ER = 16,
  kErrlogEntries = 17,
};

inline constexpr unsigned kErrorDetailSize = 100;

extern const fc_err_tbl_t fc_errtbl_DomainMgr[kErrlogEntries];

// Writes entry `entry` (nothing for an index out of range). `level` is 1 for
// the _ER rows and 2 for the _ST rows; `detail` may be null.
void log_error(int entry, const char* file, int line, const char* version, int level, const void* detail,
               int detailLength, const char* detailFile = nullptr);
// The level of an entry: 1 for _ER rows, 2 for _ST rows.
int errlog_level(int entry);

// Fills `size` bytes with the packed form of `err` (all zero when `size` is
// below 28 or `err` is null): u32 error id, the catalog in 20 bytes (at most
// 19 characters), u16 set, u16 number, then the typed inserts that fit.
// Host byte order.
void packErrorDetail(const cu_error_t* err, void* buffer, unsigned size);

// Maps *err through the framework's error map (rc -1 after a caught exception).
void DMGMapError(int rc, cu_error_t** err);
// A new error for a remote response error: the manager's own messages (component
// 2632, numbers 1 to 999) keep its catalog; others go through the framework's
// map, created when nothing matches and `createIfNoMatch`.
cu_error_t* DMGMapRspToError(const norq_rmf::RMRspError& rsp, int createIfNoMatch);

}  // namespace dmg
