#include <cstdarg>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_idm/idm_codes.h"

namespace idm {

namespace {

struct Entry {
  int num;
  const char* text;
};

constexpr Entry kTexts[] = {
    {kMsgBadParam,
     "2650-650 libkz_idm Failure: incorrect parameter provided to %1$s.\n\tPositional parameter number: "
     "%2$d\n\tParameter value: %3$s\n"},
    {kMsgBadInternalArg,
     "2650-651 libkz_idm Internal failure: incorrect parameter provided to %1$s.\n\tPositional parameter "
     "number: %2$d\n"},
    {kMsgNoAccess,
     "2650-653 libkz_idm Failure: The routine %1$s is not permitted to open the identity mapping file %2$s.\n"
     "Verify that all system users have been granted read access to the file and its directory.\n"},
    {kMsgNoMemory, "2650-654 libkz_idm Memory allocation failure.\n\tFunction name: %1$s\n\tAttempted allocation: %2$d bytes\n"},
    {kMsgInternal,
     "2650-655 libkz_idm Internal failure.\n\tFailing function name: %1$s\n\tReturn code for failing function: "
     "%2$d\n\tRoutine invoking the failing function: %3$s\n"},
    {kMsgNoLock,
     "2650-656 libkz_idm Failure: %1$s could not obtain a read lock on the identity mapping file %2$s within "
     "the time allowed. Another process may be updating the file; try again.\n"},
    {kMsgNoStream,
     "2650-657 libkz_idm Failure: Unable to read the identity mapping file %1$s (descriptor %2$d, errno "
     "%3$d).\n"},
    {kMsgEntryMemory,
     "2650-658 libkz_idm Memory allocation failure while reading identity mapping entries.\n\tFunction name: "
     "%1$s\n\tAttempted allocation: %2$d bytes\n"},
    {kMsgNoTranslator,
     "2650-660 libkz_idm Failure: No identity translator is registered for the security mechanism %1$s.\n"},
    {kMsgNoResources,
     "2650-661 libkz_idm Failure: The system lacks the resources needed to initialize a mutex.\n"},
    {kMsgBadRule, "2650-662 libkz_idm: The identity mapping rule is not valid (status 0x%1$04x).\n"},
    {kMsgRegistryId,
     "2650-663 libkz_idm: The registry identifier of the rule (%1$s) differs from that of the identity (%2$s).\n"},
    {kMsgTokenCount,
     "2650-664 libkz_idm: The rule has %1$d tokens and the identity has %2$d tokens.\n"},
    {kMsgBadIdentity, "2650-665 libkz_idm: The identity record provided by the mechanism is not valid.\n"},
    {kMsgTokenMismatch, "2650-666 libkz_idm: The identity token %2$s does not match the rule token %1$s.\n"},
    {kMsgRegistryMismatch, "2650-667 libkz_idm: The identity registry %2$s does not match the rule registry %1$s.\n"},
    {kMsgNoUser, "2650-698 libkz_idm Failure: The user %1$s could not be looked up (error %2$d).\n"},
    {kMsgNoGroup, "2650-699 libkz_idm Failure: The group with id %1$d could not be looked up.\n"},
    {kMsgGroupScan, "2650-700 libkz_idm Failure: The group database could not be read (errno %1$d).\n"},
};

}  // namespace

const char* message_text(int msg) {
  for (const Entry& e : kTexts)
    if (e.num == msg) return e.text;
  return "2650-650 libkz_idm: an unknown failure occurred.";
}

int fail(int code, int msg, ...) {
  va_list ap;
  va_start(ap, msg);
  cu_vset_error_1(code, nullptr, "kzseclib.cat", 1, msg, message_text(msg), ap);
  va_end(ap);
  return code;
}

}  // namespace idm
