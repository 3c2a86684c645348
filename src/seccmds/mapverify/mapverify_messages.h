// The messages of mapverify (catalog "kzseclib.cat", set 1): looked up by
// number in the catalog opened for the locale, with the built-in text as the
// default and as the guide to the inserts' types.
#pragma once

#include <cstdio>

namespace mapverify {

enum Msg : int {
  kUsage = 265,
  kMechList = 266,
  kBypassed = 267,
  kMapsTo = 268,
  kNoMap = 269,
  kNoMapping = 270,
  kConfigFailed = 289,
  kNoMemory = 290,
  kInternal = 291,
  kLoadFailed = 292,
  kTranslatorParams = 294,
  kTranslatorFailed = 295,
  kRuleFailed = 296,
  kRuleParams = 297,
  kMapFiles = 298,
  kMissingArg = 299,
  kBadLevel = 300,
  kTwoLevels = 301,
  kTwoMechs = 302,
  kMissingOptArg = 303,
  kBadOption = 304,
  kExclusive = 305,
  kNoModule = 306,
  kModuleLoad = 307,
  kModuleInit = 308,
  kNoIdMapping = 309,
  kInvalidRule = 310,
  kInvalidNetId = 311,
  kDenies = 312,
  kMapsLow = 313,
  kDeniedLow = 314,
  kUnknownMech = 320,
  kNoNetId = 321,
  kExtraArgs = 322,
};

// Sets the locale from the environment and opens the catalog (falling back
// to the built-in texts when it cannot be opened).
void open_msgcat();
void close_msgcat();

// Prints message n with its inserts on `to`.
void print(std::FILE* to, int n, ...);

}  // namespace mapverify
