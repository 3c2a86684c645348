/*
 * Fans one test call out to the three reload functions that it declares itself.
 */
#include "peergrpd/broadcast/pb_settings.h"

void PBReloadNodesPerBroadcastForTest();
void PBReloadRebroadcastIntervalsForTest();
void PBReloadInactivityTimerForTest();

void PBReloadSettingsForTest() {
  PBReloadNodesPerBroadcastForTest();
  PBReloadRebroadcastIntervalsForTest();
  PBReloadInactivityTimerForTest();
}
