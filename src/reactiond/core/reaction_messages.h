// The event response manager's messages: the catalog "ZEQ.Reaction.cat", set
// 1, with its compiled-in default texts (index = message number), and the error
// objects built from them. Any thread.
#pragma once

#include "platform/kz_cu/cu_error.h"

namespace reaction {

inline constexpr const char* kCatalog = "ZEQ.Reaction.cat";
inline constexpr int kMessageSet = 1;
// Set 1 holds texts 1..115 (0 is reserved); any other number of it is a bad id.
inline constexpr int kMessageCount = 116;
// The texts this manager added (the bounded queue and the owners' rules) are
// set 2 of the same catalog, so
// that the numbers of set 1 stay those of every installed catalog: an index
// with this bit is number (index & 0xFFFF) of set 2.
inline constexpr int kAddedSet = 2;
inline constexpr int kAdded = 0x10000;
inline constexpr int kAddedCount = 7;

enum RxMsg : int {
  kMsgBadAttrId = 1, kMsgNotAtDefine = 3, kMsgNoHandle = 4, kMsgReadOnly = 5, kMsgTwice = 6, kMsgWrongType = 7,
  kMsgClassUnknown = 8, kMsgClassInit = 9, kMsgRequired = 11, kMsgResponseExists = 12, kMsgNoActions = 13,
  kMsgTooManyFields = 14, kMsgTooFewFields = 15, kMsgFieldType = 16, kMsgActionNameTwice = 18,
  kMsgWeekDayStart = 19, kMsgStartEnd = 20, kMsgArrayRange = 21, kMsgFieldRange = 22, kMsgStartAfterEnd = 23,
  kMsgConditionExists = 24, kMsgBadCondition = 25, kMsgBadResponse = 26, kMsgNoConditionClass = 27,
  kMsgNoAssociationClass = 28, kMsgImmediate = 30, kMsgSeverity = 31, kMsgActiveFlag = 32, kMsgAssociationExists = 33,
  kMsgTavError = 37, kMsgSubsystemDescription = 38, kMsgBadActionId = 71, kMsgParamCount = 72, kMsgParamType = 73,
  kMsgConditionName = 74, kMsgResponseName = 75, kMsgInvalid = 76, kMsgEvent = 91, kMsgRearm = 92,
  kMsgInformational = 93, kMsgWarning = 94, kMsgCritical = 95, kMsgScope = 109, kMsgNodeList = 110,
  kMsgLocked = 112, kMsgLockedChange = 113, kMsgLockedUndefine = 114,
  kMsgQueueFull = kAdded | 2, kMsgRootOnly = kAdded | 4, kMsgNotOwner = kAdded | 5,
  kMsgForeignCondition = kAdded | 6,
};

// The default text of an index ("Bad message id for message set Reaction_set"
// outside the tables).
const char* rx_text(int index);
// A new error object (the caller releases it) with the text of `index`.
cu_error_t* rx_error(int errorId, int index, ...);

}  // namespace reaction
