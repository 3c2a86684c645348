// The daemon's error-log entries, one function per entry: each packs its
// detail fields (fixed widths, texts zero-filled behind, numbers 32-bit in
// the daemon's order) into a 100-byte buffer and writes the entry through
// the first-failure library with its template id, type and description. The
// library fills the caller's first-failure id buffer. Any thread; nothing is
// reported back.
//
// Call them through FEB(label, ...), which passes the process-wide id buffer
// and the source position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_ffdc/ffdc.h"

#define FEB(label, ...) feb_##label(fid, __FILE__, "1.1", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The detail buffer.
struct febuf {
  unsigned char data[100];
  unsigned char *pos;
};
void febuf_init(febuf *b);
std::size_t febuf_len(const febuf *b);
// Appends width bytes of the text (zero-filled behind, cut at the buffer's end).
void febuf_assign(const char *field, std::size_t width, febuf *b);
void febuf_assign_number(std::int32_t value, febuf *b);

// cas::fail for the failure just written as an entry: the error object set
// carries the calling thread's first-failure id (fid), so its message points
// to the entry.
int fail_logged(int code, int msgnum, ...);

#define FEB_ARGS fc_eid_t id, const char *file, const char *version, int line

void feb_ERRID_CASD_UP_IN(FEB_ARGS);
void feb_ERRID_CASD_DN_IN(FEB_ARGS);
void feb_ERRID_CASD_TRACE_ER(FEB_ARGS);
void feb_ERRID_CASD_ENV_VAR_ER(FEB_ARGS);
void feb_ERRID_CASD_INT_ER(FEB_ARGS, const char *routine);
void feb_ERRID_CASD_INT_ER_full(FEB_ARGS, const char *failing, std::int32_t code, const char *routine);
void feb_ERRID_ARG_INT_ER(FEB_ARGS, const char *routine);
void feb_ERRID_KEYF_QCREA_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_PCREA_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_QLCK_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_PLCK_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_QSPC_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_PSPC_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_QDIR_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_PDIR_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_ACC_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_KEYF_STAT_ER(FEB_ARGS, const char *keyfile, const char *routine, std::int32_t code);
void feb_ERRID_KEYF_CFG_ER(FEB_ARGS, const char *keyfile);
void feb_ERRID_THL_CREAT_ER(FEB_ARGS, const char *thl);
void feb_ERRID_THL_ACC_ER(FEB_ARGS, const char *thl);
void feb_ERRID_THL_SPC_ER(FEB_ARGS, const char *thl);
void feb_ERRID_THL_KEY_ER(FEB_ARGS, const char *thl, const char *keyfile);
void feb_ERRID_THL_DIR_ER(FEB_ARGS, const char *thl);
void feb_ERRID_THL_MEM_ER(FEB_ARGS);
void feb_ERRID_HID_MEM_ERR(FEB_ARGS, const char *routine);
void feb_ERRID_I18N_MEM_ERR(FEB_ARGS, const char *routine);
void feb_ERRID_KZS_MEM_ER(FEB_ARGS, const char *routine, std::int32_t size);
void feb_ERRID_KZS_ENV_ER(FEB_ARGS, const char *routine, const char *socket_dir, const char *work_dir);
void feb_ERRID_KZS_DCFG_ER(FEB_ARGS);
void feb_ERRID_KZS_THRDI_ER(FEB_ARGS, const char *call, const char *type_name, const void *object,
                            std::size_t length);
void feb_ERRID_KZS_QUE_ER(FEB_ARGS, const char *routine, std::int32_t size);
void feb_ERRID_KZS_THRD_ER(FEB_ARGS, const char *call, std::int32_t code, const char *routine);
void feb_ERRID_KZS_USVR_ER(FEB_ARGS, const char *socket_file);
void feb_ERRID_KZS_ISVR_ER(FEB_ARGS, const char *call, std::int32_t code);

#undef FEB_ARGS
