// tavccp_cmd: the command records of a command group. Offsets from the start of
// the record; every multi-byte field is in the group's byte order; an offset
// field counts from the start of its record and 0xFFFFFFFF means "absent".
//
// Common start of every record:
//   0  u32 cmd_length   bytes of the record
//   4  u32 cmd_code     bits 0-23 the command code, bits 24-31 flag bits; the
//                       whole word must equal the command table's word
//   8  u32 cmd_id       the client's identifier, copied into every response
//
// Set-up records (accepted only during session set-up):
//   start session (code 1)        12 cmd_flags (0x4: version negotiation follows)
//                                 32/36 locale information offset/length
//                                 40/44 authentication method list offset/length
//                                       (offset -1: the client offers none)
//                                 48..91 session information as in 0x2e
//   version negotiation (0x2c)    32/36 locale information offset/length
//                                 40 number of versions, 44.. u32 each (low 16 bits)
//   authentication methods (0x2d) 32/36 method list offset/length
//   authenticate (2)              32/36 security token offset/length (-1: none)
//   protection check (0x01000037) 32 u8, bit 0: asks whether the security
//                                 context requires message protection
//   session information (0x2e)    48 client pid, 56 client start time (s),
//                                 60, 64 client words, 68 offset of a
//                                 NUL-terminated client string, 72..84 four
//                                 client words, 88 session options
// Method lists and tokens are opaque bytes of the security library.
//
// Commands of an established session continue the common start with
//   12 cmd_flags (bit 3: peer-domain name list at cmd_pd_list_off)
//   16 cmd_reg_id   20 cmd_data_off   24 cmd_data_len   28 cmd_pd_list_off
// and the per-family fields below. Strings are NUL-terminated at offsets from
// the record start; values live in the data area (value_format.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavp {

inline constexpr std::size_t kCmdCommonSize = 12;
inline constexpr std::size_t kOffCmdLength = 0;
inline constexpr std::size_t kOffCmdCode = 4;
inline constexpr std::size_t kOffCmdId = 8;
inline constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
inline constexpr std::uint32_t kCodeMask = 0x00FFFFFFu;

// Flag bits of a code word.
inline constexpr std::uint32_t kCmdOrderedOk = 0x80000000u;
inline constexpr std::uint32_t kCmdRegistration = 0x40000000u;
inline constexpr std::uint32_t kCmdNotification = 0x20000000u;
inline constexpr std::uint32_t kCmdUnregister = 0x10000000u;
inline constexpr std::uint32_t kCmdTargetSelect = 0x08000000u;
inline constexpr std::uint32_t kCmdTargetClass = 0x04000000u;
inline constexpr std::uint32_t kCmdQueryEvent = 0x02000000u;
inline constexpr std::uint32_t kCmdSessionMsg = 0x01000000u;

// Command codes (low 24 bits).
enum : std::uint32_t {
  MC_PMSG_CMD_START_SESSION = 0x01,
  MC_PMSG_CMD_AUTHENTICATE = 0x02,
  MC_PMSG_CMD_REG_SELECT = 0x03,
  MC_PMSG_CMD_REG_HANDLE = 0x04,
  MC_PMSG_CMD_REG_CLASS = 0x05,
  MC_PMSG_CMD_UNREG = 0x08,
  MC_PMSG_CMD_ENUMERATE = 0x09,
  MC_PMSG_CMD_QUERY_P_SELECT = 0x0a,
  MC_PMSG_CMD_QUERY_D_SELECT = 0x0b,
  MC_PMSG_CMD_QUERY_P_HANDLE = 0x0c,
  MC_PMSG_CMD_QUERY_D_HANDLE = 0x0d,
  MC_PMSG_CMD_QUERY_P_CLASS = 0x0e,
  MC_PMSG_CMD_QUERY_D_CLASS = 0x0f,
  MC_PMSG_CMD_QDEF_CLASS = 0x10,
  MC_PMSG_CMD_QDEF_P_ATTR = 0x11,
  MC_PMSG_CMD_QDEF_D_ATTR = 0x12,
  MC_PMSG_CMD_QDEF_SD = 0x14,
  MC_PMSG_CMD_QDEF_VV = 0x15,
  MC_PMSG_CMD_QDEF_ACTION = 0x16,
  MC_PMSG_CMD_VALIDATE_HANDLES = 0x19,
  MC_PMSG_CMD_DEFINE = 0x1a,
  MC_PMSG_CMD_UNDEFINE = 0x1b,
  MC_PMSG_CMD_REFRESH = 0x1c,
  MC_PMSG_CMD_SET_SELECT = 0x1e,
  MC_PMSG_CMD_SET_HANDLE = 0x1f,
  MC_PMSG_CMD_SET_CLASS = 0x20,
  MC_PMSG_CMD_ACTION_HANDLE_0 = 0x21,
  MC_PMSG_CMD_ACTION_CLASS_0 = 0x22,
  MC_PMSG_CMD_ONLINE_0 = 0x26,
  MC_PMSG_CMD_OFFLINE_0 = 0x27,
  MC_PMSG_CMD_RESET = 0x28,
  MC_PMSG_CMD_VERSION_NEGOTIATION = 0x2c,
  MC_PMSG_CMD_AUTH_METHODS = 0x2d,
  MC_PMSG_CMD_SESSION_INFO = 0x2e,
  MC_PMSG_CMD_EVENT_CLASS = 0x31,
  MC_PMSG_CMD_QUERY_EVENT = 0x32,
  MC_PMSG_CMD_ACTION_HANDLE = 0x33,
  MC_PMSG_CMD_ACTION_CLASS = 0x34,
  MC_PMSG_CMD_ONLINE = 0x35,
  MC_PMSG_CMD_OFFLINE = 0x36,
  MC_PMSG_CMD_PROTECTION_CHECK = 0x37,
  MC_PMSG_CMD_REG_CLASS_PD = 0x38,
  MC_PMSG_CMD_QUERY_P_CLASS_PD = 0x3a,
  MC_PMSG_CMD_QUERY_D_CLASS_PD = 0x3b,
  MC_PMSG_CMD_SET_CLASS_PD = 0x3c,
  MC_PMSG_CMD_ACTION_CLASS_PD = 0x3d,
};
inline constexpr std::uint32_t kHighestCommandCode = 0x3d;

// Code words of the set-up records.
inline constexpr std::uint32_t kWordStartSession = 0x00000001u;
inline constexpr std::uint32_t kWordAuthenticate = 0x00000002u;
inline constexpr std::uint32_t kWordVersionNegotiation = 0x0000002cu;
inline constexpr std::uint32_t kWordAuthMethods = 0x0000002du;
inline constexpr std::uint32_t kWordSessionInfo = 0x0000002eu;
inline constexpr std::uint32_t kWordProtectionCheck = 0x01000037u;

// ---- set-up record fields
inline constexpr std::size_t kOffSsFlags = 12;
inline constexpr std::uint32_t kSsFlagNegotiate = 0x4;
inline constexpr std::size_t kOffLocaleOff = 32;   // start session, 0x2c
inline constexpr std::size_t kOffLocaleLen = 36;
inline constexpr std::size_t kOffSsMethodsOff = 40;  // start session
inline constexpr std::size_t kOffSsMethodsLen = 44;
inline constexpr std::size_t kOffVnCount = 40;     // 0x2c
inline constexpr std::size_t kOffVnVersions = 44;
inline constexpr std::size_t kOffDataOff32 = 32;   // 0x2d methods, 2 token
inline constexpr std::size_t kOffDataLen36 = 36;
inline constexpr std::size_t kOffPcAsk = 32;       // 0x37, u8
inline constexpr std::size_t kOffSiPid = 48;       // session information (and start session)
inline constexpr std::size_t kOffSiWord52 = 52;
inline constexpr std::size_t kOffSiStartTime = 56;
inline constexpr std::size_t kOffSiWord60 = 60;
inline constexpr std::size_t kOffSiWord64 = 64;
inline constexpr std::size_t kOffSiStringOff = 68;
inline constexpr std::size_t kOffSiWord72 = 72;
inline constexpr std::size_t kOffSiWord76 = 76;
inline constexpr std::size_t kOffSiWord80 = 80;
inline constexpr std::size_t kOffSiWord84 = 84;
inline constexpr std::size_t kOffSiOptions = 88;
inline constexpr std::size_t kSessionInfoEnd = 92;  // start session and 0x2e records

// ---- command header words (established sessions)
inline constexpr std::size_t kOffCmdFlags = 12;
inline constexpr std::uint32_t kCmdFlagPeerDomains = 0x8;
inline constexpr std::size_t kOffCmdRegId = 16;
inline constexpr std::size_t kOffCmdDataOff = 20;
inline constexpr std::size_t kOffCmdDataLen = 24;
inline constexpr std::size_t kOffCmdPdListOff = 28;
inline constexpr std::size_t kCmdHeaderSize = 32;
// Peer-domain name list: four words not read, the count, then the name offsets.
inline constexpr std::size_t kOffPdListCount = 16;
inline constexpr std::size_t kOffPdListNames = 20;

// ---- per-family fields
inline constexpr std::size_t kOffCmdClassOff = 32;    // select/class targets, enumerate, refresh
inline constexpr std::size_t kOffCmdSelectOff = 36;
inline constexpr std::size_t kOffCmdRsrcHndl = 32;    // handle targets (20 bytes)
inline constexpr std::size_t kRsrcHandleSize = 20;
inline constexpr std::size_t kOffCmdRegOpts = 52;     // register
inline constexpr std::size_t kOffCmdExprOff = 56;
inline constexpr std::size_t kOffCmdRearmOff = 60;
inline constexpr std::size_t kOffCmdRegAttrCount = 64;
inline constexpr std::size_t kOffCmdRegAttrOffs = 68;
inline constexpr std::size_t kOffCmdQueryAttrCount = 56;  // queries
inline constexpr std::size_t kOffCmdQueryAttrOffs = 60;
inline constexpr std::size_t kOffCmdQdefOpts = 32;    // definition queries
inline constexpr std::size_t kOffCmdQdefClassOff = 36;
inline constexpr std::size_t kOffCmdQdefUse = 40;
inline constexpr std::size_t kOffCmdQdefNameCount = 48;
inline constexpr std::size_t kOffCmdQdefNameOffs = 52;
inline constexpr std::size_t kOffCmdHndlCount = 32;   // validate handles
inline constexpr std::size_t kOffCmdHndls = 36;
inline constexpr std::size_t kOffCmdDefineArg = 32;   // define
inline constexpr std::size_t kOffCmdDefineClassOff = 40;
inline constexpr std::size_t kOffCmdDefineAttrCount = 44;
inline constexpr std::size_t kOffCmdDefineAttrVals = 48;
inline constexpr std::size_t kOffCmdArg56 = 56;       // undefine, reset, actions, online, offline
inline constexpr std::size_t kOffCmdSetAttrCount = 52;  // set
inline constexpr std::size_t kOffCmdSetAttrVals = 56;
inline constexpr std::size_t kOffCmdActionOff = 52;   // actions
inline constexpr std::size_t kOffCmdNodeCount = 64;   // class actions 0x34/0x3d, online 0x35
inline constexpr std::size_t kOffCmdNodeOffs = 68;
inline constexpr std::size_t kOffCmdNodeNum = 52;     // online 0x26
inline constexpr std::size_t kOffCmdOfflineOpts = 52; // offline
// An attribute value entry (define, set): 24 bytes.
inline constexpr std::size_t kAttrValueSize = 24;
inline constexpr std::size_t kOffAvNameOff = 0;
inline constexpr std::size_t kOffAvType = 8;
inline constexpr std::size_t kOffAvValue = 16;

}  // namespace tavp
