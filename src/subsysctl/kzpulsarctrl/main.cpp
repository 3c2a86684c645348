// kzpulsarctrl -a -p <port> | -d | -r: defines (or removes, or refreshes) the topology subsystem
// "kzpulsar" with the controller; its program is kzpulsar beside this one.
#include <unistd.h>

#include <climits>
#include <string>

#include "subsysctl/lib/subsystem_define.h"

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("/usr/sbin/norq/bin/x");
  dir = dir.substr(0, dir.rfind('/'));
  return subsysctl::control_main("kzpulsar", dir + "/kzpulsar", "KZ_PULSAR_PORT", argc, argv);
}
