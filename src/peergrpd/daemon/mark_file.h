// The mark file "COHORTD_MARKFILE": the daemon's last event and role, kept
// across incarnations (record format in mark_record.h).
//
// The file is opened without following a symbolic link, must be a regular
// file, and is kept at mode 0640 (no group or other write, whatever mode an
// older file had). Dispatch thread only (the exit paths included).
#pragma once

#include "peergrpd/daemon/mark_record.h"

// Rewrites the mark file with the event, the state, the time and this
// daemon's incarnation; 0, or -1 (traced) when it cannot be written. Stops
// the daemon when "COHORTD_MARKFILE" is not set.
int Make_MarkFile(EMarkEvent event, EMarkState state);

// Make_MarkFile(kMarkDiedEvent, last state), for every path that ends the
// daemon. Already on the way out, it only traces a missing "COHORTD_MARKFILE"
// (a stop from here would cut the report that is being made).
int Make_MarkFile_To_Die();

// The previous incarnation's line: true with its event and state, and in
// *downSecs the seconds since it was written when it records a death (0
// otherwise, and never below 0); false when there is no valid line. Stops the
// daemon when "COHORTD_MARKFILE" is not set.
bool Read_MarkFile(EMarkEvent* event, EMarkState* state, int* downSecs);

// The mark-file state: the last event and state written or read, and whether
// a mark was made.
EMarkEvent MarkLastEvent();
EMarkState MarkLastState();
bool MarkMade();

// Forgets the cached path (tests that change "COHORTD_MARKFILE").
void ResetMarkFileForTests();
