// Result codes and messages of the identity-mapping service (catalog
// "kzseclib.cat", set 1). Every failure records the calling thread's error
// object before its code is returned.
#pragma once

namespace idm {

enum Code : int {
  kOk = 0,
  kNoChange = 1,       // map files: nothing changed
  kBadArg = 4,
  kNoMemory = 6,
  kLookup = 15,        // a user or group could not be looked up
  kNoTranslator = 22,
  kInternal = 23,
  kNoLock = 30,
  kBadNetId = 31,      // the network identity is not valid for the mechanism
  kNoLocalhost = 32,   // translator: "localhost" cannot be resolved
  kNoAccess = 36,      // a map file may not be opened, or memory ran out opening it
  kFileGone = 37,      // a map file to be read has disappeared, or cannot be read whole
  kNoMatch = 38,       // no match, or an invalid rule or identity record
  kBadRule = 39,       // translator: not a valid rule
};

enum Msg : int {
  kMsgBadParam = 271,      // (function, position, value)
  kMsgBadInternalArg = 272,  // (function, position)
  kMsgNoAccess = 274,      // (function, file)
  kMsgNoMemory = 275,      // (function, size)
  kMsgInternal = 276,      // (function, code, caller)
  kMsgNoLock = 277,        // (function, file)
  kMsgNoStream = 278,      // (file, descriptor, errno)
  kMsgEntryMemory = 279,   // (function, size)
  kMsgNoTranslator = 281,  // (mnemonic)
  kMsgNoResources = 282,
  kMsgBadRule = 283,       // (status)
  kMsgRegistryId = 284,    // (rule's, identity's)
  kMsgTokenCount = 285,    // (rule's, identity's)
  kMsgBadIdentity = 286,
  kMsgTokenMismatch = 287,  // (pattern, value)
  kMsgRegistryMismatch = 288,  // (pattern, value)
  kMsgNoUser = 323,        // (user, error)
  kMsgNoGroup = 324,       // (group id)
  kMsgGroupScan = 325,     // (errno)
};

// Records message `msg` with its built-in text and the inserts that follow,
// and returns `code`.
int fail(int code, int msg, ...);
const char* message_text(int msg);

}  // namespace idm
