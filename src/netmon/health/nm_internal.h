// State and helpers shared by the files of the adapter health library.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <vector>

#include "netmon/health/nm_types.h"

struct nm_library_state {
  bool initialised = false;
  nmAdapterTag* adapterList = nullptr;
  unsigned nmContext = 0;
  pid_t myPID = 0;
  int dgramSocket = -1;
  FILE* diagFp = nullptr;
  nmErrFunc ErrorCB = nullptr;
  nmMapFunc netMapFunc = nullptr;
  int pollCount = 0;
  int histIndex = 0;
  std::vector<sockaddr_in> ping_array;      // from netmon.cf
  std::vector<sockaddr_in> nm_ping_ip_list;  // remote adapters of the caller
  std::vector<char> last_ifconf;             // the interface list seen last
};

nm_library_state& nm_state();

// The interface list (SIOCGIFCONF entries); false when it cannot be read.
bool nm_list_interfaces(std::vector<char>& out, int& length);
// Compares a list with the saved one and saves it: 1 changed, 0 same, -1 failure.
int nmGetInterfaces();

// Reads an adapter's counters into now (previous now into last); false when down
// or unreadable.
bool nmAdapterReadStats(nmAdapterTag* adapter);
// Fills history slot from now - last and updates istate.
void nm_fill_history(nmAdapterTag* adapter, int slot);
void nmAdapterUpdateIstate(nmAdapterTag* adapter, int slot);
void nmAdapterCheckFlags(nmAdapterTag* adapter);

bool nmOpenRawSocket(nmAdapterTag* adapter);
void nmCloseRawSocket(nmAdapterTag* adapter);
void nm_close_all_raw_sockets();

int ipStimFunc(nmAdapterTag* adapter);

// "%m/%d %H:%M:%S " of the time of day.
const char* nm_time_stamp(char* buffer, std::size_t size);
