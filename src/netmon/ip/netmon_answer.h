// What the adapter health thread answers about the local adapter, and how an answer
// becomes the adapter status the daemon receives.
#pragma once

#include <sys/time.h>

#include "proto/hb_module/nim_wire.h"

enum netmon_action_t : int {
  NIM_NETMON_FIND_ADAPTER_STATUS = 1,
  NIM_NETMON_DISCONNECT = 2,
  NIM_NETMON_EXIT = 3,
};

enum netmon_response_t : int {
  NIM_NETMON_ADAPTER_INVALID = 0,
  NIM_NETMON_ADAPTER_UNKNOWN = 1,
  NIM_NETMON_ADAPTER_IS_UP = 2,
  NIM_NETMON_ADAPTER_IS_DOWN = 3,
  NIM_NETMON_ADAPTER_NO_TRAFFIC = 4,
  NIM_NETMON_ADAPTER_IS_MISCONFIGURED = 5,
  NIM_NETMON_INTERNAL_ERROR = 6,
};

struct netmon_mission {
  netmon_action_t action;
  timeval detection_time;  // the watched neighbour's, or 0
};

struct netmon_answer {
  netmon_response_t response;
  int netmon_code;  // the library's status or error code
  int errno_val;
  char function_name[64];  // the library call that failed
};

netmon_answer make_netmon_answer(netmon_response_t response, int code, int errno_val, const char* function);

// "Adapter is up", ...; an index above 6 gives the text of 0.
const char* netmon_response_string(int response);

// The HA_NIM_ADAPTER_STATUS record of an answer.
nim_adapter_status_t adapter_status_of(const netmon_answer& answer);
