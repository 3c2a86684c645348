#include "subsysctl/lib/subsystem_define.h"

#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"

namespace subsysctl {

namespace {

// "-r": the daemon met a peer of another configuration instance and asks for
// the latest configuration. The domain manager keeps the configuration and
// writes the daemon's input files; what this node can do from here is have
// the controller refresh the daemon, which reads its machines list again and
// then tells its clients of the other instance (the group daemon tells the
// domain manager, which settles with that peer's domain). The daemon waits
// for nothing: it reaps this process later.
int refresh_main(const char* self, const char* subsystem) {
  subreq req{};
  req.object = OPCTL_OBJ_SUBSYS;
  req.action = OPCTL_ACT_REFRESH;
  std::snprintf(req.objname, sizeof req.objname, "%s", subsystem);
  opctlrep reply{};
  short replen = sizeof reply;
  int cont = OPCTL_CONT_NEW;
  char* handle = nullptr;
  int rc = opctlsrqt_r("", subsystem, 0, static_cast<short>(sizeof req), reinterpret_cast<const char*>(&req), &replen,
                       reinterpret_cast<char*>(&reply), 0, &cont, &handle);
  std::free(handle);
  if (rc != 0) {
    reply.reply.rtnmsg[sizeof reply.reply.rtnmsg - 1] = '\0';
    std::fprintf(stderr, "%s: the controller cannot refresh %s: %s %s\n", self, subsystem, opctl_strerror(rc),
                 reply.reply.rtnmsg);
    return 1;
  }
  return 0;
}

}  // namespace

int control_main(const char* subsystem, const std::string& program, const char* portSetting, int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-r") == 0) return refresh_main(argv[0], subsystem);
  bool add = false, del = false;
  long port = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-a") == 0) add = true;
    else if (std::strcmp(argv[i], "-d") == 0) del = true;
    else if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 1024 || port > 65000) {
        std::fprintf(stderr, "%s: the port %s is not between 1024 and 65000\n", argv[0], argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: %s -a -p <port> | -d | -r\n", argv[0]);
      return 2;
    }
  }
  if (add == del || (add && port < 0)) {
    std::fprintf(stderr, "usage: %s -a -p <port> | -d | -r\n", argv[0]);
    return 2;
  }
  // A definition of this name for another program is the administrator's
  // (the node's own daemon under a name a domain also uses): never replaced
  // nor removed unseen.
  std::vector<opctl::SubsystemDef> defs;
  if (opctl::list_definitions(subsystem, &defs) == 0)
    for (const opctl::SubsystemDef& d : defs)
      if (d.name == subsystem && d.path != program) {
        std::fprintf(stderr,
                     "%s: the subsystem %s is defined to run %s, not %s: it is left as it is; give the node's own "
                     "daemon another name (opctl remove %s, then define it again under another name)\n",
                     argv[0], subsystem, d.path.c_str(), program.c_str(), subsystem);
        return 1;
      }
  int rc = opctl::remove_subsystem(subsystem);
  if (rc != 0 && rc != OPCTL_ENOSUBSYS) {
    std::fprintf(stderr, "%s: the controller cannot remove %s: %s\n", argv[0], subsystem, opctl_strerror(rc));
    return 1;
  }
  if (del) return 0;
  opctl::SubsystemDef def;
  def.name = subsystem;
  def.path = program;
  def.env = std::string(portSetting) + "=" + std::to_string(port);
  // The daemon's own environment settings of this node pass through.
  // A test names the node's own settings of the daemon (never in a set-user-id start).
  if (const char* extra = getauxval(AT_SECURE) ? nullptr : std::getenv("KZ_TEST_SUBSYS_ENV"))
    def.env += std::string(" ") + extra;
  std::string bad = opctl::validate_def(def);
  if (!bad.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], bad.c_str());
    return 1;
  }
  rc = opctl::define_subsystem(def);
  if (rc != 0) {
    std::fprintf(stderr, "%s: the controller cannot define %s: %s\n", argv[0], subsystem, opctl_strerror(rc));
    return 1;
  }
  return 0;
}

}  // namespace subsysctl
