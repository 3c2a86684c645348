// The layer's settings from the environment ("COHORTD_MAX_NODES_PER_BROADCAST",
// the rebroadcast intervals, "COHORTD_INACTIVITY_TIMER") are read once per
// process, on first use.
#pragma once

// Forgets the values read, so the next use reads the environment again. Tests only.
void PBReloadSettingsForTest();
