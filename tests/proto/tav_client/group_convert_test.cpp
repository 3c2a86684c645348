// Guards the byte-order conversion of command and response groups: every
// record of the client protocol built big-endian and converted must equal the
// same record built little-endian (the daemon's order), for every command code
// with every value type in its data area; and hostile groups (offsets out of
// range, aliasing records, nesting without end, huge counts) convert without
// reading or writing outside the group.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <tuple>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/value_format.h"
#include "tests/proto/tav_client/wire_builder.h"

namespace {

using namespace tavp;
using wiretest::RecordSpec;

constexpr std::size_t kData = 200;  // where test records put their data area

// A data area at kData holding one structured-data argument whose elements
// cover every value type: numbers, a string, a binary, a handle, arrays of
// numbers and of strings, nested structured data and a serialised byte string.
// Returns the anchor (offset, length) of the argument within the data area.
std::pair<std::uint32_t, std::uint32_t> add_values(RecordSpec& r) {
  std::size_t d = kData;
  // Pieces the elements point at (offsets from the data area).
  const std::uint32_t str = 400, bin = 420, hnd = 440, arr = 464, sarr = 500, sd2 = 540, sbs = 580;
  // The element for this text gives length 6, five letters and the terminator. The pieces lie at
  // fixed distances so that none overlaps the element table, which ends at 216.
  r.text(d + str, "hello");
  // A binary is a 32-bit count followed by its bytes, so its element length is 4 + 3 = 7. Only the
  // count depends on byte order.
  r.w32(d + bin, 3);
  r.bytes(d + bin + 4, "xyz");
  // A handle is two 16-bit halves and four 32-bit words, 20 bytes together. The halves are written
  // separately because each is swapped on its own; one 32-bit swap would also exchange their
  // places.
  r.w16(d + hnd, 0x4123);
  r.w16(d + hnd + 2, 7);
  for (int i = 0; i < 4; ++i) r.w32(d + hnd + 4 + 4 * i, 0x01020304u + i);
  // An array has an 8-byte head with the count, then one 8-byte slot per entry: 8 + 3 * 8 = 32
  // bytes. A 32-bit number fills only the first half of its slot.
  r.w32(d + arr, 3);
  for (int i = 0; i < 3; ++i) r.w32(d + arr + 8 + 8 * i, 100 + i);
  // The slots of a string array hold an offset and a length, giving 8 + 2 * 8 = 24 bytes. Both
  // entries name the same text, so two references to one string are covered too.
  r.w32(d + sarr, 2);
  r.w32(d + sarr + 8, str);
  r.w32(d + sarr + 12, 6);
  r.w32(d + sarr + 16, str);
  r.w32(d + sarr + 20, 6);
  // The nested structured data has one element: an 8-byte head, the type at 8 and the 64-bit value
  // at 16, 24 bytes in all.
  r.w32(d + sd2, 1);
  r.w32(d + sd2 + 8, kTypeUint64);
  r.w64(d + sd2 + 16, 0x1122334455667788ull);
  // The first word counts the 16 bytes after it, so the element length is 20. Each entry has a
  // 16-bit length, a type byte and one more byte before its data; the second entry's 3 bytes, "ab"
  // and a terminator, are filled up to a multiple of four.
  r.w32(d + sbs, 16);
  r.w16(d + sbs + 4, 4);
  r.w8(d + sbs + 6, kTypeInt32);
  r.w8(d + sbs + 7, 1);
  r.w32(d + sbs + 8, 0xCAFEF00Du);
  r.w16(d + sbs + 12, 3);
  r.w8(d + sbs + 14, kTypeString);
  r.bytes(d + sbs + 16, "ab");

  struct E {
    std::uint32_t type;
    std::uint64_t v;
    std::uint32_t len;
  };
  // For a number, v is the value itself and len is unused. For the other types v is an offset from
  // the start of the data area and len the length of the piece found there.
  const E elems[] = {{kTypeInt32, 0xFFFFFFF0u, 0}, {kTypeUint32, 7, 0},
                     {kTypeInt64, 0x8000000000000001ull, 0}, {kTypeUint64, 9, 0},
                     {kTypeFloat32, 0x3F800000u, 0}, {kTypeFloat64, 0x3FF0000000000000ull, 0},
                     {kTypeString, str, 6}, {kTypeBinary, bin, 7}, {kTypeHandle, hnd, 20},
                     {kTypeFirstArray, arr, 32}, {kTypeFirstArray + 6, sarr, 24}, {kTypeSd, sd2, 24},
                     {kTypeSbs, sbs, 20}};
  const std::uint32_t sd = 0;
  r.w32(d + sd, std::size(elems));
  for (std::size_t i = 0; i < std::size(elems); ++i) {
    std::size_t e = d + sd + 8 + 16 * i;
    r.w32(e, elems[i].type);
    // The width decides how the bytes at e + 8 are reversed. A 64-bit number is one 8-byte unit,
    // while an offset and a length are two separate words; writing that pair with w64 would put
    // the words in the wrong places in one of the two orders.
    if (type_is_32bit(elems[i].type)) {
      r.w32(e + 8, elems[i].v);
    } else if (type_is_64bit(elems[i].type)) {
      r.w64(e + 8, elems[i].v);
    } else {
      r.w32(e + 8, elems[i].v);
      r.w32(e + 12, elems[i].len);
    }
  }
  // The data area runs from 200 to 840 and the record ends with it. This replaces the size set by
  // the caller, so the caller must write the length word only afterwards.
  r.w32(kOffCmdDataOff, kData);
  r.w32(kOffCmdDataLen, 640);
  r.size = kData + 640;
  // The argument starts the data area and covers the head and 13 elements, 8 + 16 * 13 = 216
  // bytes. The pieces it points at lie outside that length but inside the data area.
  return {sd, static_cast<std::uint32_t>(8 + 16 * std::size(elems))};
}

// Leaves the record length to the caller, since the size is often not final at this point.
void common(RecordSpec& r, std::uint32_t word) {
  r.w32(kOffCmdCode, word);
  r.w32(kOffCmdId, 0x1234);
}

// A record of every command family, with all of its fields set.
RecordSpec command_record(std::uint32_t word) {
  RecordSpec r;
  common(r, word);
  // The code word also carries bits above the code, as in 0x8000001f for code 0x1f. They are
  // masked off for the choices here, but the record keeps the full word.
  std::uint32_t code = word & kCodeMask;
  // Only commands with an argument or attribute values name the data area;
  // nothing else refers to it, so nothing else converts it.
  bool uses_data = false;
  for (std::uint32_t c : {0x1au, 0x1bu, 0x28u, 0x1eu, 0x1fu, 0x20u, 0x3cu, 0x21u, 0x22u, 0x33u, 0x34u, 0x3du,
                          0x35u, 0x27u, 0x36u})
    uses_data |= c == code;
  std::uint32_t arg_off = 0, arg_len = 0;
  r.size = kData;
  // Must follow the assignment of the plain size, because add_values raises it from 200 to 840.
  // Without a data area the anchor stays (0, 0).
  if (uses_data) std::tie(arg_off, arg_len) = add_values(r);
  r.w32(kOffCmdFlags, kCmdFlagPeerDomains);
  r.w32(kOffCmdRegId, 55);
  // The list at 140 is written for every command, together with the flag that announces it. Both
  // of its entries name the one string at 170.
  r.w32(kOffCmdPdListOff, 140);
  r.w32(140 + kOffPdListCount, 2);
  r.w32(140 + kOffPdListNames, 170);
  r.w32(140 + kOffPdListNames + 4, 170);
  r.text(170, "pd");
  auto handle = [&] {
    r.w16(kOffCmdRsrcHndl, 0x4001);
    r.w16(kOffCmdRsrcHndl + 2, 2);
    for (int i = 0; i < 4; ++i) r.w32(kOffCmdRsrcHndl + 4 + 4 * i, 0xA0000000u + i);
  };
  // "Cls" fills 130 to 133 and "a>1" fills 136 to 139 with their terminators, so the second text
  // ends just before the peer-domain list at 140.
  auto cls = [&] {
    r.w32(kOffCmdClassOff, 130);
    r.w32(kOffCmdSelectOff, 136);
    r.text(130, "Cls");
    r.text(136, "a>1");
  };
  // Writes a count and then the offsets as consecutive words. The texts they point at read the
  // same in both orders, so what is tested here is the count and the offsets.
  auto names = [&](std::size_t count_off, std::size_t arr_off) {
    r.w32(count_off, 2);
    r.w32(arr_off, 130);
    r.w32(arr_off + 4, 136);
  };
  // An anchor is an offset within the data area, not within the record, followed by a length.
  auto arg = [&](std::size_t off) {
    r.w32(off, arg_off);
    r.w32(off + 4, arg_len);
  };
  auto attr_values = [&](std::size_t count_off, std::size_t arr_off) {
    r.w32(count_off, 3);
    // One type for each way a value is stored: a 32-bit number, a 64-bit number and an anchor into
    // the data area. The converter has to use the type to know which swap the value needs.
    const std::uint32_t types[] = {kTypeInt32, kTypeFloat64, kTypeSd};
    for (int i = 0; i < 3; ++i) {
      std::size_t e = arr_off + kAttrValueSize * i;
      r.w32(e + kOffAvNameOff, 130);
      r.w32(e + kOffAvType, types[i]);
      if (i == 0) r.w32(e + kOffAvValue, 0x80000000u);
      if (i == 1) r.w64(e + kOffAvValue, 0x4000000000000000ull);
      if (i == 2) {
        r.w32(e + kOffAvValue, arg_off);
        r.w32(e + kOffAvValue + 4, arg_len);
      }
    }
  };
  switch (code) {
    case MC_PMSG_CMD_REG_SELECT: case MC_PMSG_CMD_REG_CLASS: case MC_PMSG_CMD_REG_CLASS_PD:
    case MC_PMSG_CMD_REG_HANDLE:
      // Registration by handle differs from the other three only in how the resource is named; the
      // fields after it are shared.
      if (code == MC_PMSG_CMD_REG_HANDLE) handle(); else cls();
      r.w32(kOffCmdRegOpts, 1);
      r.w32(kOffCmdExprOff, 130);
      r.w32(kOffCmdRearmOff, kAbsent);
      names(kOffCmdRegAttrCount, kOffCmdRegAttrOffs);
      break;
    case MC_PMSG_CMD_ENUMERATE:
      cls();
      break;
    case MC_PMSG_CMD_REFRESH:
      r.w32(kOffCmdClassOff, 130);
      r.text(130, "Cls");
      break;
    case MC_PMSG_CMD_QUERY_P_SELECT: case MC_PMSG_CMD_QUERY_D_SELECT: case MC_PMSG_CMD_QUERY_P_CLASS:
    case MC_PMSG_CMD_QUERY_D_CLASS: case MC_PMSG_CMD_QUERY_P_CLASS_PD: case MC_PMSG_CMD_QUERY_D_CLASS_PD:
      cls();
      names(kOffCmdQueryAttrCount, kOffCmdQueryAttrOffs);
      break;
    case MC_PMSG_CMD_QUERY_P_HANDLE: case MC_PMSG_CMD_QUERY_D_HANDLE:
      handle();
      names(kOffCmdQueryAttrCount, kOffCmdQueryAttrOffs);
      break;
    case MC_PMSG_CMD_QDEF_CLASS: case MC_PMSG_CMD_QDEF_P_ATTR: case MC_PMSG_CMD_QDEF_D_ATTR:
    case MC_PMSG_CMD_QDEF_SD: case MC_PMSG_CMD_QDEF_VV: case MC_PMSG_CMD_QDEF_ACTION:
      r.w32(kOffCmdQdefOpts, 1);
      r.w32(kOffCmdQdefClassOff, 130);
      r.w32(kOffCmdQdefUse, 3);
      r.w32(44, 0x01020304u);
      names(kOffCmdQdefNameCount, kOffCmdQdefNameOffs);
      break;
    case MC_PMSG_CMD_VALIDATE_HANDLES:
      r.w32(kOffCmdHndlCount, 2);
      // The handles stand one after another, 20 bytes each, so the second starts 20 bytes after
      // kOffCmdHndls.
      for (int h = 0; h < 2; ++h) {
        std::size_t at = kOffCmdHndls + 20 * h;
        r.w16(at, 0x4002);
        r.w16(at + 2, 1);
        for (int i = 0; i < 4; ++i) r.w32(at + 4 + 4 * i, 77 + i);
      }
      break;
    case MC_PMSG_CMD_DEFINE:
      arg(kOffCmdDefineArg);
      r.w32(kOffCmdDefineClassOff, 130);
      r.text(130, "Cls");
      attr_values(kOffCmdDefineAttrCount, kOffCmdDefineAttrVals);
      break;
    case MC_PMSG_CMD_UNDEFINE: case MC_PMSG_CMD_RESET:
      handle();
      arg(kOffCmdArg56);
      break;
    case MC_PMSG_CMD_SET_SELECT: case MC_PMSG_CMD_SET_CLASS: case MC_PMSG_CMD_SET_CLASS_PD:
      cls();
      attr_values(kOffCmdSetAttrCount, kOffCmdSetAttrVals);
      break;
    case MC_PMSG_CMD_SET_HANDLE:
      handle();
      attr_values(kOffCmdSetAttrCount, kOffCmdSetAttrVals);
      break;
    case MC_PMSG_CMD_ACTION_HANDLE_0: case MC_PMSG_CMD_ACTION_HANDLE:
      handle();
      r.w32(kOffCmdActionOff, 136);
      arg(kOffCmdArg56);
      break;
    case MC_PMSG_CMD_ACTION_CLASS_0: case MC_PMSG_CMD_ACTION_CLASS: case MC_PMSG_CMD_ACTION_CLASS_PD:
      cls();
      r.w32(kOffCmdActionOff, 136);
      arg(kOffCmdArg56);
      // The older action code is built without a node list, so its record leaves those fields
      // unset.
      if (code != MC_PMSG_CMD_ACTION_CLASS_0) names(kOffCmdNodeCount, kOffCmdNodeOffs);
      break;
    case MC_PMSG_CMD_ONLINE_0:
      handle();
      r.w32(kOffCmdNodeNum, 3);
      break;
    case MC_PMSG_CMD_ONLINE:
      handle();
      arg(kOffCmdArg56);
      names(kOffCmdNodeCount, kOffCmdNodeOffs);
      break;
    case MC_PMSG_CMD_OFFLINE_0: case MC_PMSG_CMD_OFFLINE:
      handle();
      r.w32(kOffCmdOfflineOpts, 1);
      arg(kOffCmdArg56);
      break;
    default:
      break;
  }
  // Written last because the size is 200 or 840 depending on the command.
  r.w32(kOffCmdLength, r.size);
  return r;
}

// Builds all records and the group header in the one order o. Calling it twice with the same specs
// gives two groups that differ in byte order alone, which is what the comparisons in these tests
// rest on.
std::vector<std::uint8_t> group_of(const std::vector<RecordSpec>& recs, ByteOrder o, std::uint8_t version = 0x14) {
  std::vector<Bytes> b;
  for (const RecordSpec& r : recs) b.push_back(r.build(o));
  return build_group(kKindCommand, 1, 7, version, b, o);
}

// Every code word a command group may carry, by family.
const std::uint32_t kCommandWords[] = {
    0x48000003, 0x40000004, 0x44000005, 0x10000008, 0x00000009, 0x8800000a, 0x0800000b, 0x8000000c,
    0x0000000d, 0x0400000e, 0x0400000f, 0x00000010, 0x00000011, 0x00000012, 0x00000014, 0x00000015,
    0x00000016, 0x00000019, 0x0000001a, 0x0000001b, 0x0000001c, 0x8800001e, 0x8000001f, 0x04000020,
    0x80000021, 0x04000022, 0x80000026, 0x80000027, 0x80000028, 0x02000032, 0x80000033, 0x04000034,
    0x80000035, 0x80000036, 0x44000038, 0x0400003a, 0x0400003b, 0x0400003c, 0x0400003d};

TEST(CommandGroupConversion, EveryCommandCodeConvertsToTheDaemonsBytes) {
  for (std::uint32_t word : kCommandWords) {
    SCOPED_TRACE(testing::Message() << "code word 0x" << std::hex << word);
    RecordSpec r = command_record(word);
    auto little = group_of({r}, ByteOrder::kLittle);
    auto big = group_of({r}, ByteOrder::kBig);
    // Makes sure that there is something to convert; with two equal groups the comparison below
    // would pass even if conversion did nothing.
    ASSERT_NE(little, big);
    ASSERT_TRUE(convert_command_group(big.data(), big.size()));
    EXPECT_EQ(wiretest::first_difference(big, little), "");
    auto again = little;
    ASSERT_TRUE(convert_command_group(again.data(), again.size()));
    EXPECT_EQ(wiretest::first_difference(again, little), "") << "a group already in the daemon's order must stay as it is";
  }
}

TEST(CommandGroupConversion, SetupRecordsAndTheirLocaleConvert) {
  LocaleInfo li;
  li.fields = {"de_DE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "C", "C", "en_US", "."};
  std::vector<RecordSpec> recs;
  {  // start session of version 0x10 with locale, methods and session information
    RecordSpec r;
    common(r, kWordStartSession);
    r.size = 400;
    r.w32(kOffSsFlags, 0);
    // Only the size of this encoded locale is used. The locale itself is written field by field
    // below, so that build can lay it out in either order.
    auto loc_le = encode_locale_info(li, ByteOrder::kLittle);
    r.w32(kOffLocaleOff, 200);
    r.w32(kOffLocaleLen, loc_le.size());
    r.w32(200, loc_le.size());
    r.w8(204, kLocaleVersion);
    // Text offsets count from the start of the locale record, not of the command record. With a
    // fixed part of 36 bytes they are 36, 48, 60, 72, 74, 76 and 82, each step being the text and
    // its terminator.
    std::size_t pos = kLocaleFixedSize;
    for (std::size_t i = 0; i < kLocaleStrings; ++i) {
      r.w32(200 + 8 + 4 * i, pos);
      r.text(200 + pos, li.fields[i]);
      pos += li.fields[i].size() + 1;
    }
    r.w32(kOffSsMethodsOff, 120);
    r.w32(kOffSsMethodsLen, 9);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The block is written as bytes and must come through conversion unchanged.
    r.bytes(120, std::string("\x81\x01\x00\x00\x00\x01\x00\x00\x00", 9));
    r.w32(kOffSiPid, 4242);
    r.w32(kOffSiStartTime, 1700000000);
    r.w32(kOffSiStringOff, 140);
    r.text(140, "client");
    r.w32(kOffSiOptions, 1);
    r.w32(kOffCmdLength, r.size);
    recs.push_back(r);
  }
  {
    RecordSpec r;
    common(r, kWordVersionNegotiation);
    r.size = 64;
    r.w32(kOffLocaleOff, kAbsent);
    r.w32(kOffVnCount, 3);
    r.w32(kOffVnVersions, 0x14);
    r.w32(kOffVnVersions + 4, 0x13);
    // The word has bits above its low half, so the test sees whether all four bytes are swapped
    // and not just the 16 bits that hold a version.
    r.w32(kOffVnVersions + 8, 0x10012);
    r.w32(kOffCmdLength, r.size);
    recs.push_back(r);
  }
  for (std::uint32_t word : {kWordAuthMethods, kWordAuthenticate}) {
    RecordSpec r;
    common(r, word);
    r.size = 56;
    r.w32(kOffDataOff32, 40);
    r.w32(kOffDataLen36, 8);
    r.bytes(40, "opaque!!");
    r.w32(kOffCmdLength, r.size);
    recs.push_back(r);
  }
  {
    RecordSpec r;
    common(r, kWordProtectionCheck);
    r.size = 40;
    r.w8(kOffPcAsk, 1);
    r.w32(kOffCmdLength, r.size);
    recs.push_back(r);
  }
  {
    RecordSpec r;
    common(r, kWordSessionInfo);
    r.size = 104;
    r.w32(kOffSiPid, 1);
    // Each word gets a different value, so a word that is skipped or swapped in the wrong place
    // shows up. The string offset is set after the loop so that this filler cannot replace it.
    for (std::size_t off = kOffSiStartTime; off < kSessionInfoEnd; off += 4) r.w32(off, off * 3);
    r.w32(kOffSiStringOff, 96);
    r.text(96, "abc");
    r.w32(kOffCmdLength, r.size);
    recs.push_back(r);
  }
  auto little = group_of(recs, ByteOrder::kLittle, 0x11);
  auto big = group_of(recs, ByteOrder::kBig, 0x11);
  ASSERT_TRUE(convert_command_group(big.data(), big.size()));
  EXPECT_EQ(wiretest::first_difference(big, little), "");
}

TEST(ResponseGroupConversion, SetupAnswersWithErrorDetailAndRoutingTrailerConvert) {
  // Builds one 160-byte answer in either of two shapes. The error texts and the routing trailer
  // both start at 128, so a record carries one or the other and marks the missing one with
  // kAbsent.
  auto answer = [](std::uint32_t code, bool with_args) {
    RecordSpec r;
    r.size = 160;
    r.w32(kOffRspLength, 160);
    r.w32(kOffRspCode, code);
    r.w32(kOffRspId, 9);
    r.w32(kOffRspFlags, kRspLast);
    r.w32(kOffRspReserved, kAbsent);
    r.w32(kOffRspRmdataOff, kAbsent);
    r.w32(kOffRspV10Word, kAbsent);
    r.w32(kOffRspError, with_args ? kErrSecurityFunction : 0);
    r.w32(kOffRspFfdcOff, kAbsent);
    r.w32(kOffSetupWord56, 64);
    r.w32(kOffSetupWord60, 4);
    r.bytes(64, "tokn");
    if (with_args) {
      r.w32(kOffRspArgsOff, 72);
      r.w32(kOffRspNargs, 3);
      // Arguments take 16 bytes each, at 72, 88 and 104, with the value 8 bytes in. The first
      // value is the offset 128 of "fn"; the others are numbers of 32 and 64 bits.
      r.w32(72, kArgString);
      r.w32(80, 128);
      r.w32(88, kArgInt32);
      r.w32(96, 0xFFFFFFFBu);
      r.w32(104, kArgInt64);
      r.w64(112, 0x0102030405060708ull);
      r.w32(kOffRspMsgOff, 136);
      r.text(128, "fn");
      r.text(136, "msg %1$s");
      r.w32(kOffRspRouteOff, kAbsent);
    } else {
      r.w32(kOffRspArgsOff, kAbsent);
      r.w32(kOffRspMsgOff, kAbsent);
      r.w32(kOffRspRouteOff, 128);
      r.w32(128, 1);
      r.w32(132, 2);
      r.w32(136, 3);
      // Two 16-bit fields share this word and have to be swapped separately, between three 32-bit
      // words before them and two after them.
      r.w16(140, 1);
      r.w16(142, 0);
      r.w32(144, 4);
      r.w32(148, 5);
    }
    return r;
  };
  std::vector<Bytes> le, be;
  for (auto [code, args] : {std::pair{1u, false}, {2u, true}, {0x2cu, false}, {0x2du, true}, {0x01000037u, false},
                           {0x2eu, true}}) {
    le.push_back(answer(code, args).build(ByteOrder::kLittle));
    be.push_back(answer(code, args).build(ByteOrder::kBig));
  }
  auto little = build_group(kKindResponse, 0, 0xFFFFFFFF, 0x13, le, ByteOrder::kLittle);
  auto big = build_group(kKindResponse, 0, 0xFFFFFFFF, 0x13, be, ByteOrder::kBig);
  ASSERT_TRUE(convert_response_group(big.data(), big.size()));
  EXPECT_EQ(wiretest::first_difference(big, little), "");
}

// Hostile groups: each is converted inside a buffer with guard bytes on both
// sides; nothing outside the group may change and nothing may hang.
TEST(CommandGroupConversion, HostileGroupsStayInsideTheirBytes) {
  struct Case {
    const char* what;
    RecordSpec rec;
  };
  std::vector<Case> cases;
  // A valid 96-byte record with only its code, id and length set; each case then spoils it. A case
  // that changes the size must write the length word again.
  auto base = [](std::uint32_t word) {
    RecordSpec r;
    common(r, word);
    r.size = 96;
    r.w32(kOffCmdLength, 96);
    return r;
  };
  {
    RecordSpec r = base(0x8000001f);
    r.w32(kOffCmdSetAttrCount, 0xFFFFFFFF);
    cases.push_back({"attribute count beyond every bound", r});
  }
  {
    RecordSpec r = base(0x0000001a);
    r.w32(kOffCmdDataOff, 40);
    // In 32 bits 40 + 0xFFFFFFF0 wraps to 24, so an end computed that way would seem to lie inside
    // the record.
    r.w32(kOffCmdDataLen, 0xFFFFFFF0u);
    r.w32(kOffCmdDefineArg, 0xFFFFFF00u);
    r.w32(kOffCmdDefineArg + 4, 0xFFFFFFFFu);
    cases.push_back({"anchor far outside the data area", r});
  }
  {
    // Structured data whose element points back at itself: nesting must stop.
    RecordSpec r = base(0x80000028);
    r.size = 200;
    r.w32(kOffCmdLength, 200);
    r.w32(kOffCmdDataOff, 100);
    r.w32(kOffCmdDataLen, 100);
    // The argument is the whole data area, offset 0 and length 100. Its single element, with its
    // type at 108 and its value at 116, names offset 0 and length 100 again.
    r.w32(kOffCmdArg56, 0);
    r.w32(kOffCmdArg56 + 4, 100);
    r.w32(100, 1);
    r.w32(108, kTypeSd);
    r.w32(116, 0);
    r.w32(120, 100);
    cases.push_back({"structured data that contains itself", r});
  }
  {
    RecordSpec r = base(0x00000019);
    // At 20 bytes a handle this claims 20,000,000 bytes in a record of 96.
    r.w32(kOffCmdHndlCount, 1000000);
    cases.push_back({"handle count beyond the record", r});
  }
  {
    RecordSpec r = base(0x0000002c);
    // Four bytes for each of 0x40000000 versions make 2 to the power 32, which is 0 in 32-bit
    // arithmetic. The locale at 90 has only 6 bytes left before the record ends.
    r.w32(kOffVnCount, 0x40000000);
    r.w32(kOffLocaleOff, 90);
    r.w32(kOffLocaleLen, 1000);
    cases.push_back({"version count and locale length beyond the record", r});
  }
  {
    RecordSpec r = base(0x0400003a);
    r.w32(kOffCmdFlags, kCmdFlagPeerDomains);
    r.w32(kOffCmdPdListOff, 92);
    cases.push_back({"peer-domain list cut off by the record end", r});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (ByteOrder o : {ByteOrder::kBig, ByteOrder::kLittle}) {
      auto g = group_of({c.rec, c.rec}, o);
      // Leaves 32 guard bytes before the group and 32 after it; a changed one shows a write
      // outside the group.
      std::vector<std::uint8_t> buf(g.size() + 64, 0xA5);
      std::memcpy(buf.data() + 32, g.data(), g.size());
      // The result is not looked at, because a case may be converted in part or refused; only the
      // guard bytes decide.
      convert_command_group(buf.data() + 32, g.size());
      for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(buf[i], 0xA5);
        EXPECT_EQ(buf[buf.size() - 1 - i], 0xA5);
      }
    }
  }
}

TEST(CommandGroupConversion, AliasedRecordsConvertEachByteOnce) {
  // Two offsets name the same record: the second pass must not swap it back.
  RecordSpec r = command_record(0x8000001f);
  auto little = group_of({r}, ByteOrder::kLittle);
  auto big = group_of({r}, ByteOrder::kBig);
  // Takes a group of one record, whose header is 32 bytes, and returns one with a 40-byte header:
  // 28 fixed bytes, two offsets and 4 bytes of padding. The record moves from 32 to 40 and both
  // offsets say 40.
  auto alias = [](std::vector<std::uint8_t> g, ByteOrder o) {
    // Rewrite the header to count two records at the same offset.
    std::uint32_t first = load_u32(g.data() + kOffFirstOff, o);
    std::vector<std::uint8_t> out(g.begin(), g.begin() + kOffOffsets);
    store_u32(out.data() + kOffCount, 2, o);
    out.resize(first + 8, 0);
    store_u32(out.data() + kOffOffsets, first + 8, o);
    store_u32(out.data() + kOffOffsets + 4, first + 8, o);
    store_u32(out.data() + kOffFirstOff, first + 8, o);
    out.insert(out.end(), g.begin() + first, g.end());
    // The total length can be written only after the record has been appended.
    store_u32(out.data(), static_cast<std::uint32_t>(out.size()), o);
    return out;
  };
  auto a_little = alias(little, ByteOrder::kLittle);
  auto a_big = alias(big, ByteOrder::kBig);
  ASSERT_TRUE(convert_command_group(a_big.data(), a_big.size()));
  // Swapping the record a second time would bring back its big-endian bytes, so equality with the
  // little-endian group shows that each byte was converted once.
  EXPECT_EQ(wiretest::first_difference(a_big, a_little), "");
}

// Structured data whose elements all name the argument itself again: every
// level multiplies the walk by the element count, so only a bound on the
// group's whole work (not its depth) keeps it short. The group is refused.
TEST(CommandGroupConversion, DataThatNamesItselfOverAndOverIsRefusedWithBoundedWork) {
  const std::uint32_t data = 64, elements = 40;
  // With the 8-byte head and 16-byte elements this is 8 + 16 * 40 = 648 bytes. Walked without a
  // bound, four levels already mean 40 * 40 * 40 * 40 = 2,560,000 elements.
  const std::uint32_t sd_len = static_cast<std::uint32_t>(kSdHeadSize + kSdElemSize * elements);
  // self: every element is structured data naming the argument; else numbers.
  auto record = [&](bool self) {
    RecordSpec r;
    common(r, 0x80000028);
    r.size = data + sd_len;
    r.w32(kOffCmdLength, r.size);
    r.w32(kOffCmdDataOff, data);
    r.w32(kOffCmdDataLen, sd_len);
    r.w32(kOffCmdPdListOff, kAbsent);
    r.w32(kOffCmdArg56, 0);
    r.w32(kOffCmdArg56 + 4, sd_len);
    r.w32(data, elements);
    for (std::uint32_t i = 0; i < elements; ++i) {
      std::size_t e = data + kSdHeadSize + kSdElemSize * i;
      r.w32(e, self ? kTypeSd : kTypeInt32);
      r.w32(e + 8, self ? 0 : i);
      if (self) r.w32(e + 12, sd_len);
    }
    return r;
  };
  auto g = group_of({record(true)}, ByteOrder::kBig);
  // The clock starts after the group is built, so the limit covers the conversion alone.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(convert_command_group(g.data(), g.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  // The same argument holding numbers converts in full.
  auto little = group_of({record(false)}, ByteOrder::kLittle);
  // This group has the same size and element count as the refused one, which shows that the bound
  // does not hit plain data of this size.
  auto big = group_of({record(false)}, ByteOrder::kBig);
  ASSERT_TRUE(convert_command_group(big.data(), big.size()));
  EXPECT_EQ(wiretest::first_difference(big, little), "");
}

TEST(GroupHeaderSwap, RefusesOffsetsBeyondTheGroup) {
  auto g = group_of({command_record(0x00000009)}, ByteOrder::kBig);
  // The offset table would need 4 * 65536 = 262144 bytes, while the group has 232. The count is
  // stored big-endian because the whole header still is.
  store_u32(g.data() + kOffCount, 0x10000, ByteOrder::kBig);
  auto before = g;
  EXPECT_FALSE(swap_group_header(g.data(), g.size(), ByteOrder::kBig));
  // A refused header must be left exactly as it was, so the offsets have to be checked before
  // anything is swapped.
  EXPECT_EQ(g, before);
}

}  // namespace
