// Built-in texts of the message security library's messages in catalog
// "kzseclib.cat", set 1 (a catalog may translate them). The numbers 520 to
// 538 and the ids 2650-420 to 2650-438 are this library's own share of the
// catalog. No text ever carries key bytes.
#pragma once

namespace mss {

constexpr const char *kCatalog = "kzseclib.cat";
constexpr int kCatalogSet = 1;

enum Msg : int {
  kMsgFileDamaged = 520,     // 2650-420
  kMsgFileNewer = 521,       // 2650-421
  kMsgFileMissing = 522,     // 2650-422
  kMsgNoKeys = 523,          // 2650-423
  kMsgNotPermitted = 524,    // 2650-424
  kMsgVersionMissing = 525,  // 2650-425
  kMsgVersionPresent = 526,  // 2650-426
  kMsgOtherType = 527,       // 2650-427
  kMsgCannotChange = 528,    // 2650-428
  kMsgBadArg = 529,          // 2650-429
  kMsgNoMemory = 530,        // 2650-430
  kMsgInternal = 531,        // 2650-431
  kMsgBadKey = 532,          // 2650-432
  kMsgBufferSmall = 533,     // 2650-433
  kMsgBadMarshal = 534,      // 2650-434
  kMsgHostKey = 535,         // 2650-435
  kMsgFileFull = 536,        // 2650-436
  kMsgNoLock = 537,          // 2650-437
  kMsgBadSignature = 538,    // 2650-438
};

// The built-in text of a message above; never null.
const char *message_text(int msgnum);

}  // namespace mss
