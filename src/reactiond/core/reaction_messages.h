// The event response manager's messages: the catalog "ZEQ.Reaction.cat", set
// 1, with its compiled-in default texts (index = message number), and the error
// objects built from them. Any thread.
#pragma once

#include "platform/kz_cu/cu_error.h"

namespace reaction {

inline constexpr const char* kCatalog = "ZEQ.Reaction.cat";
inline constexpr int kMessageSet = 1;
// Texts 1..115 are the catalog's; 116 and on were added with the command time
// limit, the bounded queue, the environment rules and the owners' rules.
inline constexpr int kMessageCount = 122;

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
  kMsgLocked = 112, kMsgLockedChange = 113, kMsgLockedUndefine = 114, kMsgTimeLimit = 116, kMsgQueueFull = 117,
  kMsgBadEnvEntry = 118, kMsgRootOnly = 119, kMsgNotOwner = 120, kMsgForeignCondition = 121,
};

// The default text of an index ("Bad message id for message set Reaction_set"
// outside the table).
const char* rx_text(int index);
// A new error object (the caller releases it) with the text of `index`.
cu_error_t* rx_error(int errorId, int index, ...);

}  // namespace reaction
