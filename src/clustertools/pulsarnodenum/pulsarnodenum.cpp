// pulsarnodenum: prints this node's number in a topology domain.
//
//   pulsarnodenum [-d <domain name>]
//
// The domain is the -d name, else HA_SYSPAR_NAME, else HA_DOMAIN_NAME. Exit codes: 0
// after printing the number; 1 otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hb_client/hb_client.h"

namespace {

// The names go into the environment as they always did, each NAME=value within 256
// bytes; a longer domain name is refused: cut to fit, it would name another
// domain, whose node number would be answered.
constexpr std::size_t kMaxDomain = 240;

void usage(const char* prog) { std::fprintf(stderr, "Usage: %s [-d <Domain Name]\n", prog); }

}  // namespace

int main(int argc, char** argv) {
  static char syspar[256], domain[256];
  bool error = false, given = false;
  int c;
  while ((c = getopt(argc, argv, "hd:")) != -1) {
    if (c == 'd' && std::strlen(optarg) <= kMaxDomain) {
      std::snprintf(syspar, sizeof syspar, "HA_SYSPAR_NAME=%s", optarg);
      std::snprintf(domain, sizeof domain, "HA_DOMAIN_NAME=%s", optarg);
      putenv(syspar);
      putenv(domain);
      given = true;
    } else {
      if (c == 'd') std::fprintf(stderr, "%s: the domain name is longer than %zu characters\n", argv[0], kMaxDomain);
      usage(argv[0]);
      error = true;
    }
  }
  if (error) return 1;
  if (!given && !std::getenv("HA_SYSPAR_NAME") && !std::getenv("HA_DOMAIN_NAME")) {
    std::fprintf(stderr, "No Domain parameter passed(-d) and HA_DOMAIN_NAME not set\n");
    return 1;
  }
  Hb_Node_Number number = 0;
  if (hb_get_my_node_number(&number) != Hb_Success) return 1;
  std::printf("%d\n", static_cast<int>(number));
  return 0;
}
