// Messages of the authentication daemon and of its client side, catalog
// "kzhba.cat", set 1, with their built-in texts (a catalog may translate
// them). Every failure of the daemon, its protocol layer and its client
// library records one of them as the calling thread's error object before it
// returns its code.
#pragma once

namespace cas {

constexpr const char *kCatalog = "kzhba.cat";
constexpr int kCatalogSet = 1;

// Catalog message numbers; the comment is the message's own number.
enum Msg : int {
  kMsgDaeInit = 2,            // 2649-001 (rc, file, version, line)
  kMsgNotRoot = 3,            // 2649-002
  kMsgNoMemory = 4,           // 2649-003 (file, line)
  kMsgConfig = 5,             // 2649-004
  kMsgBadArgument = 6,        // 2649-005 (function)
  kMsgSocket = 7,             // 2649-006 (call, errno)
  kMsgFdMismatch = 8,         // 2649-007
  kMsgTimedOut = 9,           // 2649-008
  kMsgSendShort = 10,         // 2649-009 (asked, sent)
  kMsgReadInterrupted = 11,   // 2649-010
  kMsgBadBuffer = 12,         // 2649-011 (function)
  kMsgNoRequest = 13,         // 2649-012 (request, service)
  kMsgNoService = 14,         // 2649-013 (service)
  kMsgThread = 15,            // 2649-014 (call, rc)
  kMsgNoWorkers = 17,         // 2649-016
  kMsgChmod = 18,             // 2649-017 (path, errno)
  kMsgMkdir = 20,             // 2649-019 (path, errno)
  kMsgNoVarDir = 21,          // 2649-020
  kMsgClientIdentity = 23,    // 2649-022
  kMsgChdir = 24,             // 2649-023 (directory, errno)
  kMsgServerBusy = 25,        // 2649-024
  kMsgLibParam = 26,          // 2649-101 (function, position, value)
  kMsgLibMemory = 27,         // 2649-102 (function, bytes)
  kMsgMissingField = 29,      // 2649-104
  kMsgLibInternal = 30,       // 2649-105 (function, rc, caller)
  kMsgCodesetSetup = 31,      // 2649-106
  kMsgCodesetConvert = 32,    // 2649-107
  kMsgTooManyArgs = 33,       // 2649-108
  kMsgRepeatedField = 34,     // 2649-109
  kMsgKeyFilesAccess = 35,    // 2649-110 (directory)
  kMsgStatResources = 36,     // 2649-111
  kMsgPrivateCreate = 37,     // 2649-112 (directory)
  kMsgPublicCreate = 38,      // 2649-113 (directory)
  kMsgPrivateSpace = 39,      // 2649-114 (directory)
  kMsgPublicSpace = 40,       // 2649-115 (directory)
  kMsgPrivateDir = 41,        // 2649-116 (directory)
  kMsgPublicDir = 42,         // 2649-117 (directory)
  kMsgDaemonInternal = 43,    // 2649-118 (function, rc, caller)
  kMsgDaemonParam = 44,       // 2649-119 (function, position, value)
  kMsgKeyMethod = 45,         // 2649-120 (key type)
  kMsgNoPublicKey = 46,       // 2649-121 (file)
  kMsgThlAccess = 48,         // 2649-123 (directory)
  kMsgThlCreate = 49,         // 2649-124 (directory)
  kMsgThlSpace = 50,          // 2649-125 (directory)
  kMsgThlDir = 51,            // 2649-126 (directory)
  kMsgNoHostName = 53,        // 2649-128
  kMsgExpired = 54,           // 2649-129
  kMsgBadCreds = 55,          // 2649-130
  kMsgKeyMismatch = 56,       // 2649-131 (public key file, list)
  kMsgEnvVar = 57,            // 2649-132 (variable)
  kMsgCipherLength = 58,      // 2649-133 (length, modulus)
  kMsgNotTrusted = 59,        // 2649-134
  kMsgCredsBuild = 60,        // 2649-135 (routine, rc)
  kMsgBadData = 72,           // 2649-136
  kMsgIdentityMismatch = 62,  // 2649-137 (user)
  kMsgNoPrivateKey = 63,      // 2649-138 (file)
  kMsgUnsafeFile = 64,        // 2649-139 (file, owner, mode)
};

// The built-in text of a message above; never null.
const char *message_text(int msgnum);

// Records message msgnum with its inserts (as the text's conversions take
// them) as the calling thread's error object and returns code, so a failure
// reads `return fail(6, kMsgNoMemory, __FILE__, __LINE__)`.
int fail(int code, int msgnum, ...);

}  // namespace cas
