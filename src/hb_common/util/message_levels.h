// Verbosity level of every informational message of pulsard's catalog.
//
// A message n is written when msglvl[n] is at or below the daemon's informational
// level (0 unless raised): level-0 messages always, level-1 messages from level 1,
// and all others only at level 2.
#pragma once

inline constexpr int kMsgLevelEntries = 924;  // index = message number, 1..923 used

enum msg_info_level_t : int { BASE_INFO = 0, SHORT_INFO = 1, LONG_INFO = 2 };

// The level of each message, filled by print_level_init.
extern int msglvl[kMsgLevelEntries];

// Fills msglvl once at start-up, before other threads read it.
void print_level_init();

// Whether message n is written at informational level print_info_level; numbers
// outside 1..923 are never written.
bool message_is_logged(int n, int print_info_level);
