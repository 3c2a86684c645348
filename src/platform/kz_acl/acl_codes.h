// Result codes, message numbers and failure recording of the ACL library
// (catalog "kzseclib.cat", set 1). A failure records the calling thread's
// error object through libkz_cu and returns its code.
#pragma once

namespace acl {

enum Code : int {
  kOk = 0,
  kInfo = 1,          // informational; for the cache writer: nothing written
  kBadParam = 4,
  kNoMemory = 6,
  kNoUser = 15,
  kNotInAcl = 18,
  kInternal = 23,
  kCodeset = 26,
  kOwnership = 36,    // ownership or write permission; a permission outside the template set
  kFile = 37,         // a file cannot be examined, opened, read, locked or written; a line too long
  kBadAcl = 42,       // invalid or corrupted buffer; a syntax error
  kBadEntry = 43,     // duplicate entries; an invalid entry; no matching entry
  kWarning = 99,
  kBadName = 105,     // the name cannot be resolved, or the file is missing or not regular
};

// Message numbers (the id is in the text).
enum Msg : int {
  kMsgUsage = 80, kMsgHelp = 81,
  kMsgDumpInvalid = 82, kMsgDumpAcl = 83, kMsgDumpSubacl = 84, kMsgDumpUser = 85, kMsgDumpGroup = 86,
  kMsgDumpPlain = 87,
  kMsgParam = 88, kMsgMemory = 89, kMsgInternal = 91,
  kMsgListInvalid = 93, kMsgDisplayType = 94, kMsgDisplayId = 95, kMsgNotAcl = 96, kMsgCorrupt = 97,
  kMsgTwoPlain = 98, kMsgAddType = 100, kMsgAddVersion = 101, kMsgAddOrder = 102, kMsgEntryType = 103,
  kMsgEntryNeeds = 104, kMsgNoSuchEntry = 105, kMsgShort = 106, kMsgSubType = 107, kMsgSubMech = 108,
  kMsgSubCount = 109, kMsgMechLen = 110, kMsgMech = 111, kMsgEntryVersion = 112, kMsgPlainId = 113,
  kMsgIdLen = 114, kMsgEvalType = 115, kMsgEvalMech = 116, kMsgEvalId = 117, kMsgStateLock = 118,
  kMsgExpMech = 119, kMsgBadUser = 121, kMsgStatFile = 122, kMsgOpenFile = 124, kMsgShortRead = 126,
  kMsgNoUser = 127, kMsgUserFile = 128, kMsgConvInit = 129, kMsgConv = 130, kMsgZeroByte = 131,
  kMsgMechTooLong = 132, kMsgPermLetter = 133, kMsgNoMatch = 134, kMsgNameLong = 135, kMsgCacheOwner = 136,
  kMsgCacheMode = 137, kMsgCacheOpen = 138, kMsgCacheWrite = 139, kMsgCacheChown = 141, kMsgCacheChmod = 142,
  kMsgDupUser = 144, kMsgLineLong = 145, kMsgTwice = 146, kMsgBadOption = 147, kMsgNoFile = 148,
  kMsgNoStream = 149, kMsgUserSave = 150, kMsgUserName = 151, kMsgCwd = 152, kMsgCwdLong = 153,
  kMsgCheckStat = 154, kMsgCheckOwner = 155, kMsgCheckOpen = 156, kMsgEmpty = 157, kMsgMissing = 158,
  kMsgExtra = 159, kMsgDupPlain = 160, kMsgDupGroup = 161, kMsgNoCache = 162, kMsgRename = 163,
  kMsgPermBit = 164, kMsgBadType = 165, kMsgBadPerms = 166, kMsgTooLarge = 180,
};

// Records message msg (built-in text, inserts typed by it) with `code` as the
// calling thread's error and returns code.
int fail(int code, int msg, ...);
// The same, returning `ret` while the object records `code`.
int fail_as(int ret, int code, int msg, ...);
const char* message_text(int msg);

}  // namespace acl
