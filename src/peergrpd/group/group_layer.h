// The group layer's ties to the layers below it: the metagroup layer's calls
// for each group, the metagroup record's hooks, and the byte-order converter
// of daemon-to-daemon group messages. Called once at start-up, on the
// dispatch thread, after the broadcast and metagroup layers have started.
#pragma once

void RegisterGroupLayer();
