// Asks the node's monitoring daemon, through its controller, to take a new
// domain table (the file beside the table named with SUFFIX), as the domain
// manager does: tav_dcfg_request KIND SUFFIX. Prints the daemon's answer;
// exits 0 when it took the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s KIND SUFFIX\n", argv[0]);
    return 2;
  }
  std::string suffix = argv[2];
  char buf[sizeof(subreq) + 256] = {};
  auto* r = reinterpret_cast<subreq*>(buf);
  r->object = OPCTL_OBJ_SUBSYS;
  r->action = 0x105;
  r->parm1 = static_cast<std::int16_t>(std::atoi(argv[1]));
  std::snprintf(r->objname, sizeof r->objname, "%s", "kztav");
  std::size_t n = suffix.size() < 255 ? suffix.size() : 255;
  std::memcpy(buf + sizeof(subreq), suffix.data(), n);
  opctlrep rep{};
  short replen = sizeof rep;
  int cont = OPCTL_CONT_NEW;
  int rc = opctlsrqt(nullptr, "kztav", 0, static_cast<short>(sizeof(subreq) + n), buf, &replen,
                     reinterpret_cast<char*>(&rep), 0, 0, &cont);
  int answer = 0;
  for (int pages = 0; pages < 16; ++pages) {
    rep.reply.rtnmsg[sizeof rep.reply.rtnmsg - 1] = 0;
    if (rep.reply.rtnmsg[0]) std::printf("%s\n", rep.reply.rtnmsg);
    char* end = nullptr;
    long v = std::strtol(rep.reply.rtnmsg, &end, 10);
    if (end != rep.reply.rtnmsg) answer = static_cast<int>(v);
    if (cont == OPCTL_CONT_FINAL) break;
    replen = sizeof rep;
    rc = opctlsrqt(nullptr, "kztav", 0, static_cast<short>(sizeof(subreq) + n), buf, &replen,
                   reinterpret_cast<char*>(&rep), 0, 0, &cont);
    if (rc < 0 && cont == OPCTL_CONT_FINAL) break;
  }
  std::printf("rc %d answer %d\n", rc, answer);
  return rc == 0 && answer == 0 ? 0 : 1;
}
