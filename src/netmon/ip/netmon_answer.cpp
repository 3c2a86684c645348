/*
 * Builds health answers and translates them, either to text for the log or to the status record
 * sent to the daemon.
 */
#include "netmon/ip/netmon_answer.h"

#include <cstdio>
#include <cstring>

netmon_answer make_netmon_answer(netmon_response_t response, int code, int errno_val, const char* function) {
  // Zeroing first leaves function_name an empty string when function is null. A longer name is cut
  // to 63 characters and stays terminated.
  netmon_answer a{};
  a.response = response;
  a.netmon_code = code;
  a.errno_val = errno_val;
  if (function != nullptr) std::snprintf(a.function_name, sizeof a.function_name, "%s", function);
  return a;
}

const char* netmon_response_string(int response) {
  static const char* const texts[] = {"Invalid State",   "Unkown adapter state",     "Adapter is up",
                                      "Adapter is down", "Adapter seems down",       "Adapter is misconfigured",
                                      "Error while executing netmon"};
  // Keeps the index inside the table; negative values are covered too, so -1 and 7 both read
  // "Invalid State".
  if (response < 0 || response > 6) response = 0;
  return texts[response];
}

// The two down states differ: a down answer becomes the interface flag state, while no traffic
// becomes HA_NIM_ADAPTER_IS_DOWN. Fields a case does not set stay zero.
nim_adapter_status_t adapter_status_of(const netmon_answer& a) {
  nim_adapter_status_t s{};
  switch (a.response) {
    case NIM_NETMON_ADAPTER_IS_UP:
      s.state = HA_NIM_ADAPTER_IS_UP;
      s.error_code = a.netmon_code;
      break;
    case NIM_NETMON_ADAPTER_IS_DOWN:
      s.state = HA_NIM_ADAPTER_IF_FLAG_DOWN;
      s.error_code = a.netmon_code;
      break;
    case NIM_NETMON_ADAPTER_NO_TRAFFIC:
      s.state = HA_NIM_ADAPTER_IS_DOWN;
      s.error_code = a.netmon_code;
      break;
    case NIM_NETMON_ADAPTER_IS_MISCONFIGURED:
      s.state = HA_NIM_ADAPTER_IS_MISCONFIGURED;
      break;
    case NIM_NETMON_INTERNAL_ERROR:
      s.state = HA_NIM_ADAPTER_NETMON_ERROR;
      s.error_code = a.netmon_code;
      s.errno_val = a.errno_val;
      std::snprintf(s.fct_name, sizeof s.fct_name, "%s", a.function_name);
      break;
    // Also takes the unknown and invalid answers, so unknown (1) is sent as a netmon error with
    // the text "Invalid netmon response: 1".
    default:
      s.state = HA_NIM_ADAPTER_NETMON_ERROR;
      s.error_code = a.netmon_code;
      s.errno_val = a.errno_val;
      std::snprintf(s.fct_name, sizeof s.fct_name, "Invalid netmon response: %d", static_cast<int>(a.response));
      break;
  }
  return s;
}
