// Built-in texts of the library's messages in catalog "kzseclib.cat", set 1
// (the catalog may translate them). Numbers are catalog message numbers.
#pragma once

namespace hostauth {

constexpr const char *kCatalog = "kzseclib.cat";
constexpr int kCatalogSet = 1;

enum Msg : int {
  kMsgBadParam = 335,       // 2650-951
  kMsgNoMemory = 336,       // 2650-952
  kMsgInternal = 337,       // 2650-953
  kMsgI18nCodeset = 339,    // 2650-955
  kMsgI18n = 340,           // 2650-956
  kMsgTranslate = 341,      // 2650-957
  kMsgFileAccess = 342,     // 2650-958
  kMsgThlCorrupt = 343,     // 2650-959
  kMsgNoSpace = 344,        // 2650-960
  kMsgNoLock = 362,         // 2650-978
  kMsgThlDirAccess = 370,   // 2650-986
  kMsgThlDisagree = 377,    // 2650-993
  kMsgNoHostToken = 385,    // 2650-949
  kMsgIfQuery = 457,        // 2650-940
  kMsgIfQueryIoctl = 458,   // 2650-939
};

// The built-in text of a message above; never null.
const char *message_text(int msgnum);

}  // namespace hostauth
