// The messages of the domain manager's catalog that the tie-breaker class
// answers with (texts in domainmgrd/messages).
#pragma once

namespace dmg {

enum TbMsg {
  kMsgTbNotAtDefine = 1,
  kMsgTbAttrTwice = 2,
  kMsgTbRequired = 5,
  kMsgTbNotOnline = 12,
  kMsgTbNotRoot = 13,
  kMsgTbNoQuorum = 72,
  kMsgTbPredefined = 91,
  kMsgTbActive = 92,
  kMsgTbNoType = 93,
  kMsgTbNoHeartbeat = 94,
  kMsgTbPeriodTooLong = 95,
  kMsgTbModifyActive = 96,
  kMsgTbNameExists = 97,
  kMsgTbUnknownNode = 98,
  kMsgTbVersion = 103,
  kMsgTbBadDevice = 106,
};

}  // namespace dmg
