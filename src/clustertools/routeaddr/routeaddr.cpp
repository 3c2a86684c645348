// routeaddr: prints the local IP address this node uses as source address to reach
// a host, for the cluster-management server's scripts.
//
//   routeaddr <target>
//
// Exit codes: 0 success; 1 bad parameters; 2 no such host; 3 socket or connect error;
// 4 memory allocation error; 5 a bad call of the helper; 6 an unexpected result.
#include <cstdio>
#include <cstdlib>

#include "dvx_common/connectivity_names.h"

namespace {

void usage(const char* prog) {
  std::printf(
      "Print source IP addresses that would be used to connect to a remote host.\nusage: %s <target>\ntarget can be "
      "a hostname or an IP address.\nprints:\n\tIP address that would be used to connect to the target "
      "host.\nreturns:\n\t0 - success\n\t1 - bad parameters passed\n\t2 - no such host found\n\t3 - socket/connect "
      "error\n\t4 - memory allocation error\n\t5 - internal error - bad api call\n\t6 - internal error - unexpected "
      "return code from function\n",
      prog);
}

// The helper's result as the message and exit code the usage text promises.
// The codes are read by what the helper means by them: 6 is a failed
// getsockname (a socket error), 7 the memory it could not get; a table that
// took 6 for memory would report a socket failure as no memory, and the
// memory failure as an unexpected code.
int report(int rc) {
  switch (rc) {
    case DVX_COMMON::kConnectivityBadFlags:
    case DVX_COMMON::kConnectivityLookupFailed: std::puts("no such host found"); return 2;
    case DVX_COMMON::kConnectivityNoAddress:
    case DVX_COMMON::kConnectivitySocket:
    case DVX_COMMON::kConnectivityConnect:
    case DVX_COMMON::kConnectivitySockname: std::puts("socket/connect error"); return 3;
    case DVX_COMMON::kConnectivityNoMemory: std::puts("memory allocation error"); return 4;
    case 666: std::puts("internal error - bad api call"); return 5;
    default: std::puts("internal error - unexpexted return code from function"); return 6;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    usage(argv[0]);
    return 1;
  }
  kz_array_t* result = nullptr;
  int rc = DVX_COMMON::fetchConnectivityNames(argv[1], &result, 0);
  if (rc != DVX_COMMON::kConnectivityOk) return report(rc);
  if (!result || result->count == 0 || !result->elements[0].ptr_char) {
    std::free(result);
    return report(-1);
  }
  std::puts(result->elements[0].ptr_char);
  std::free(result);
  return 0;
}
