// What the heartbeat client tells the name server about node membership, and
// the name server's entries that the heartbeat client calls (registered by
// the name server: the heartbeat client sits below it).
#pragma once

class PMNodeList;

enum EPMEvents {
  gkUP = 0,        // the listed nodes came up
  gkDOWN = 1,      // the listed nodes went down
  gkNewGroup = 2,  // the list is the whole new membership
};

struct PMNameServerCalls {
  // Every node event after the first new group (which counts as gkUP). The
  // list is the caller's and valid for the call. Dispatch thread; may change
  // the election state, send messages or end the daemon.
  void (*PMEvents)(PMNodeList& list, EPMEvents event) = nullptr;
  // The number of configured nodes, each time the heartbeat client reads it.
  void (*NewNumberOfConfiguredNodes)(int count) = nullptr;
  // The name server's count of configured nodes (0 before it was told).
  int (*GetNumberOfConfiguredNodes)() = nullptr;
};

void PMRegisterNameServerCalls(const PMNameServerCalls& calls);
const PMNameServerCalls& PMNameServer();
