// libkz_pmsg: the byte-order (and code-set) conversions of the monitoring
// daemon's client protocol, and its locale records. The formats are those of
// proto/tav_client; this library is what the daemon and the client library
// call on the way in and out.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Texts in command and response records travel in UTF-8 whatever the
//   client's locale; the client library converts before it sends. A group
//   therefore needs conversion only when its byte order is not the host's.
// - A session locale (kz_pmsg_locale_t) is a small number naming a locale
//   text in a process-wide table of at most KZ_PMSG_LOCALES_MAX names;
//   kz_pmsg_locale_name_1 gives the text. The table only grows; once full,
//   further names map to "C" (handle 0), so a stream of clients with
//   made-up locales cannot grow the daemon. Only names of the characters
//   [A-Za-z0-9._@+-] (at most 63) are accepted; anything else is a failure.
// - The locale of a session is the record's lc_messages (the language its
//   messages are wanted in); an empty one is "C".
// - Failures return a non-zero code (KZ_PMSG_E*) and leave an error object
//   for the calling thread (libkz_cu). Every call is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_cu/cu_locale.h"

typedef std::uint32_t kz_pmsg_locale_t;

#define KZ_PMSG_LOCALES_MAX 256
#define KZ_PMSG_LOCALE_C 0u

enum {
  KZ_PMSG_OK = 0,
  KZ_PMSG_EINVAL = 1,   // a null argument or a buffer too small
  KZ_PMSG_EFORMAT = 2,  // the bytes are not a well-formed record or group
  KZ_PMSG_ENOMEM = 3,
};

// Size of the protocol form of `info` (a kz_pmsg_locale_info record); 0 when
// info is null.
std::size_t kz_pmsg_size_protocol_locale_info_1(const cu_locale_info_t* info);
// Writes the record into buf (size bytes, at least the size above), in the
// host's byte order.
int kz_pmsg_build_protocol_locale_info_1(const cu_locale_info_t* info, void* buf, std::size_t size);

// The session locale of a client's kz_pmsg_locale_info record (host order).
int kz_pmsg_get_locale_1(const void* record, std::size_t length, kz_pmsg_locale_t* locale);
// The text of a session locale; "C" for an unknown handle. Valid for the life
// of the process.
const char* kz_pmsg_locale_name_1(kz_pmsg_locale_t locale);

// Whether the group that begins with `head` (its first 32 bytes) needs
// conversion before the host reads it. Fails for a group of another protocol.
int kz_pmsg_chk_conv_1(const void* head, std::size_t length, int* needs_conversion);
// Converts a command group's header (length word included) to the host order;
// its records stay in the sender's order until kz_pmsg_conv_cmds_1.
int kz_pmsg_conv_grp_hdr_1(void* group, std::size_t length);
// Converts every command record of a group whose header kz_pmsg_conv_grp_hdr_1
// converted (the records are in the other order).
int kz_pmsg_conv_cmds_1(void* group, std::size_t length);
// Converts a response group header built in the host order (length word
// included) to the other order, for records passed through in that order.
int kz_pmsg_conv_rsp_hdr_1(void* header, std::size_t length);
// Converts a whole received response group to the host order (client side).
int kz_pmsg_conv_rsp_grp_1(void* group, std::size_t length);
