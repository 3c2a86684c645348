// The built-in texts of the catalog "mccli.cat": set 1 holds the library's
// messages, sets 14 to 23 the commands' usage texts. A text is the default
// whenever the catalog or the message is missing, and it types the inserts
// of a translation (see mccli_frame.h).
#pragma once

namespace mccli {

inline constexpr const char* kCatalogName = "mccli.cat";
inline constexpr int kLibSet = 1;
inline constexpr int kLibMessageCount = 49;

// The usage sets of the commands.
enum UsageSet {
  kSetReslist = 14,
  kSetResmake = 15,
  kSetReschange = 16,
  kSetResremove = 17,
  kSetResaction = 18,
  kSetResstart = 19,
  kSetResstop = 20,
  kSetResreset = 21,
  kSetResrefresh = 22,
  kSetResdeflist = 23,
};

// Text n of set 1, or null outside 0..48.
const char* lib_text(int n);
// Text n of a usage set, or null when the set has no such message.
const char* usage_text(int set, int n);
// The highest message number of a usage set (0 for a set that is not one).
int usage_last(int set);

}  // namespace mccli
