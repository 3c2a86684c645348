// The audit log manager's messages: the catalog "ZEQ.RecordKeeper.cat", set 1,
// with its compiled-in default texts, and the error objects built from them.
// Any thread.
#pragma once

#include "platform/kz_cu/cu_error.h"

namespace recordkeeper {

inline constexpr const char* kCatalog = "ZEQ.RecordKeeper.cat";
inline constexpr int kMessageSet = 1;

// Message indexes (the catalog's message numbers).
enum RkMsg : int {
  kMsgBadAttrId = 1, kMsgRegistry = 2, kMsgNotAtDefine = 3, kMsgNoHandle = 4, kMsgReadOnly = 5, kMsgTwice = 6,
  kMsgWrongType = 7, kMsgClassUnknown = 8, kMsgClassInit = 9, kMsgRsrcInit = 10, kMsgRequired = 11,
  kMsgBadAction = 12, kMsgFieldDefCount = 13, kMsgFieldDefType = 14, kMsgUnknownSubsystem = 15,
  kMsgFieldName = 16, kMsgFieldType = 17, kMsgFieldProp = 18, kMsgFieldInconsistent = 19,
  kMsgSubsystemName = 20, kMsgCatalogName = 21, kMsgHasTemplates = 22, kMsgTemplateIdMax = 23,
  kMsgTemplateDefined = 24, kMsgSubsystemDefined = 25, kMsgRecordCount = 26, kMsgCommonType = 27,
  kMsgTemplateUnknown = 28, kMsgFieldWrongType = 29, kMsgNoRoom = 30, kMsgGetCount = 31, kMsgGetType = 32,
  kMsgGetDetail = 33, kMsgDelCount = 34, kMsgDelType = 35, kMsgFormatMissing = 36, kMsgFormatBad = 37,
  // Added by this manager:
  kMsgNotAllowed = 40, kMsgRootOnly = 41,  // 38 and 39 are no longer given
};
inline constexpr int kMessageCount = 42;  // index 0 reserved

// The default text of an index ("Bad message id for message set
// RecordKeeper_set" outside the table).
const char* rk_text(int index);

// A new error object (the caller releases it) with the text of `index`; the
// inserts follow the text's conversions.
cu_error_t* rk_error(int errorId, int index, ...);

}  // namespace recordkeeper
