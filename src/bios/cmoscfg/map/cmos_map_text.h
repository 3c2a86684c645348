// The CMOS definition text (".def") as its readers and writers see it.
//
//   CMOSMap [a.b.c,] PRODUCT, STARTLEV, ENDLEV, [MAPID,] STARTOFFS, ENDOFFS, Port72|CRA
// then entries in any order: CompressedSetupDataSegment N, MainMenu N,
//   CMOSSetting NAME, "desc", BYTE, BIT, NBITS { elements }   (also EEPROMSetting)
//   CMOSName NAME, BYTE, BIT, NBITS, DEFAULT
//   KRASetting NAME, "desc", CMD.CMD... { elements }
//   KRAIPSetting | KRAStringSetting | KRAKeystrokeSetting NAME, "desc", CMD... { CMOSHelp ... [{ CMOSHelp ...] }
//   CMOSChecksum START, END, LOW, HIGH
// elements: CMOSChoice [default] "name", VALUE  and  CMOSHelp "title" { "line", "line" }
// separated by commas. Numbers are decimal, or hexadecimal ending in "h";
// only bytes are kept (16 bits for the two setup numbers). The map id is
// present from version 0.9.4; versions above 0.9.11 are refused.
//
// Syntax errors throw s_CMOSMapException with these codes:
#pragma once

namespace cmoscfg {

constexpr int kErrMapHeader = -10;   // header fields, unknown entry keyword
constexpr int kErrSetting = -11;     // setting bodies of every kind
constexpr int kErrMapWord = -12;     // missing "CMOSMap", checksum bodies
constexpr int kErrChoice = -13;
constexpr int kErrQuote = -14;       // a quoted text without its opening quote
constexpr int kErrHelp = -15;
constexpr int kErrVersion = -16;     // a map version above the utility's
// -17: a word or quoted text longer than 255 characters (tokenizer.h).

// The highest map version this program reads.
constexpr unsigned char kUtilityVersion[3] = {0, 9, 11};

}  // namespace cmoscfg
