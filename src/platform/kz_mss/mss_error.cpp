/*
 * Turns each kind of failure into a recorded message and a result code. Every err_ helper picks a
 * code and a message number and hands its inserts to one shared template, which fetches the
 * built-in text with message_text and passes it all to cu_set_error_1, whose result goes back to
 * the caller. Several messages may share a code, so the message tells apart cases that the code
 * does not.
 */
#include "platform/kz_mss/mss_error.h"

#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_messages.h"

namespace mss {
namespace {

// A null pointer is no valid argument for a %s insert, so it becomes an empty text.
const char *safe(const char *s) { return s != nullptr ? s : ""; }

// The inserts go through unchecked, so their order and types must fit the numbered inserts of the
// message's text. For example, kMsgNoMemory reads %2$ld, which is why err_no_memory takes a long
// and not an int.
template <typename... Args>
int record(int code, int msg, Args... args) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, msg, message_text(msg), args...);
}

}  // namespace

// A text for an unknown number lies in this thread's buffer, and the next such call on the same
// thread overwrites it.
const char *errno_text(int errnum) {
  // strerror_r (GNU form) gives a text that stays valid; the buffer is only
  // used for unknown numbers.
  thread_local char buf[64];
  return strerror_r(errnum, buf, sizeof(buf));
}

int err_bad_arg(const char *func, int pos) { return record(kBadArg, kMsgBadArg, safe(func), pos); }

int err_no_memory(const char *func, long size) { return record(kNoMemory, kMsgNoMemory, safe(func), size); }

int err_internal(const char *func, const char *call, int rc) {
  return record(kInternal, kMsgInternal, safe(func), safe(call), rc);
}

int err_file_damaged(const char *path, const char *why) {
  return record(kFileDamaged, kMsgFileDamaged, safe(path), safe(why));
}

int err_file_newer(const char *path, int format) { return record(kFileDamaged, kMsgFileNewer, safe(path), format); }

int err_file_missing(const char *path, const char *why) {
  return record(kNoFile, kMsgFileMissing, safe(path), safe(why));
}

int err_no_keys(const char *path) { return record(kNoFile, kMsgNoKeys, safe(path)); }

int err_cannot_change(const char *path, const char *why) {
  return record(kNoFile, kMsgCannotChange, safe(path), safe(why));
}

int err_file_full(const char *path, int max_keys) { return record(kNoFile, kMsgFileFull, safe(path), max_keys); }

int err_not_permitted(const char *path, const char *why) {
  return record(kNotPermitted, kMsgNotPermitted, safe(path), safe(why));
}

int err_version_missing(const char *path, int version) {
  return record(kVersion, kMsgVersionMissing, safe(path), version);
}

int err_version_present(const char *path, int version, const char *why) {
  return record(kVersion, kMsgVersionPresent, safe(path), version, safe(why));
}

// The casts give exactly the unsigned int that the %08x inserts read.
int err_other_type(const char *path, std::uint32_t file_type, std::uint32_t wanted_type) {
  return record(kOtherType, kMsgOtherType, safe(path), static_cast<unsigned int>(file_type),
                static_cast<unsigned int>(wanted_type));
}

int err_no_lock(const char *path) { return record(kNoLock, kMsgNoLock, safe(path)); }

int err_bad_key(std::uint32_t type, int length, const char *func, const char *why) {
  return record(kBadArg, kMsgBadKey, static_cast<unsigned int>(type), length, safe(func), safe(why));
}

int err_buffer_small(const char *path, int given, int needed) {
  return record(kNoMemory, kMsgBufferSmall, safe(path), given, needed);
}

int err_bad_marshal(int length, const char *why) { return record(kBadArg, kMsgBadMarshal, length, safe(why)); }

int err_bad_signature(int siglen, int datalen, std::uint32_t type, int version) {
  return record(kBadSignature, kMsgBadSignature, siglen, datalen, static_cast<unsigned int>(type), version);
}

// The only helper whose code the caller chooses, so that a code from the host library can pass
// through unchanged.
int err_host_key(int code, const char *which, const char *why) {
  return record(code, kMsgHostKey, safe(which), safe(why));
}

}  // namespace mss
