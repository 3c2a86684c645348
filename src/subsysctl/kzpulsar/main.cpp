// kzpulsar, the topology subsystem's program:
//   kzpulsar -b -i <pulsar.info> -c <cluster.info> -t <topology.info>
//            -m <machines list> [-l <active version>]
//     builds the machines list from the domain manager's input files
//     (written through a temporary file and a rename), under the
//     configuration id of the list in force ("machine.lst" beside it) when
//     there is one. The list turns the signing of the daemon's packets on,
//     and the packet key file is brought up to date as for a start (below),
//     so that a refresh with the new list finds the key of the domain key in
//     force; exit 0, or 1 with the reason on standard error;
//   kzpulsar -K <domain key> [-k <packet key file>]
//     makes the topology daemon's packet key file from the domain key (by
//     default "kz_pulsar.kf" beside it, subsysctl/lib/packet_key.h); exit 0,
//     or 1 with the reason on standard error;
//   kzpulsar -U
//     brings the packet key file up to date with the domain key in force, as
//     for a start (nothing when HB_KZKF_PATH is set): exit 0 when it was up to
//     date, 3 when it was rewritten (a running daemon takes it at its next
//     refresh), 1 with the reason on standard error;
//   kzpulsar -V <keyword>:<value>
//     whether the topology daemon takes the value of a network's keyword
//     (NETWORK_SENS, NETWORK_FREQ): exit 0 when it does, else 1;
//   kzpulsar [-m <machines list>] [-M <text>]
//     as the subsystem's start program: runs pulsard beside it with the
//     machines list named (HB_MACHINES_LIST) and the domain's topology port
//     as its daemon port (HB_SOCKET from KZ_PULSAR_PORT, which the
//     subsystem's definition carries, unless HB_SOCKET is set; a port the
//     daemon does not take becomes its default 4890, with a line on
//     standard error, subsysctl/lib/topology_port.h) and the subsystem's
//     name (HB_SUBSYS_NAME kzpulsar: its logs are kzpulsar.*, and a peer of
//     another configuration instance makes it run kzpulsarctrl -r, which has
//     the controller refresh it). The machines
//     list "<domain>/cfg/machine.lst" names the domain's directory, which
//     holds the daemon's places, each set only when not set already:
//       HB_LOGDIR     <domain>/log/kzpulsar
//       HB_RUNDIR     <domain>/run/kzpulsar/
//       HB_SOCKETDIR  <domain>/soc/kzpulsar (the interface modules' sockets)
//     Its clients' socket stays where they look for it (HB_SERVER_SOCKET,
//     default /var/ha/soc/pulsar/server_socket): the node's own topology
//     daemon does not run while the node is online in a domain. Missing
//     directories are made. The daemon's packets are signed with the key
//     file HB_KZKF_PATH names; unless it is set, that is the packet key file
//     made here from the domain key (KZ_PRM_KEY_FILE, else
//     "<cfg>/kz_prm.key", where <cfg> is KZ_CFG_DIR, else
//     "<KZ_TAV_VAR_DIR or /var/kz>/cfg"; never from the environment in a
//     set-user-id start). Without a readable domain key the daemon is not
//     started: the reason goes to standard error, exit 1. The
//     daemon is told the domain key's path (HB_DOMAIN_KEY_PATH), which it
//     names when a node's packets are signed with another key.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "subsysctl/lib/machine_list.h"
#include "subsysctl/lib/packet_key.h"
#include "subsysctl/lib/topology_port.h"

namespace {

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return out->size() <= 4 * 1024 * 1024;
}

bool write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::fchmod(fd, 0644);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// The heartbeat settings of a network the topology daemon works with: a
// period of 1 to 60 seconds, a sensitivity of 1 to 100 missed beats.
bool network_value_ok(const std::string& arg) {
  std::size_t colon = arg.find(':');
  if (colon == std::string::npos) return false;
  std::string key = arg.substr(0, colon), value = arg.substr(colon + 1);
  if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
  long v = std::stol(value);
  if (key == "NETWORK_FREQ") return v >= 1 && v <= 60;
  if (key == "NETWORK_SENS") return v >= 1 && v <= 100;
  return false;
}

// The directory part of a path ("" when it has none).
std::string parent(const std::string& path) {
  std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

void preset(const char* name, const std::string& value) {
  const char* v = std::getenv(name);
  if (!v || !*v) ::setenv(name, value.c_str(), 1);
}

// A setting of the environment, unless empty or in a set-user-id start.
const char* setting(const char* name) {
  if (getauxval(AT_SECURE)) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The domain key the node's daemons share, as the group subsystem finds it.
std::string domain_key_path() {
  if (const char* k = setting("KZ_PRM_KEY_FILE")) return k;
  std::string var = setting("KZ_TAV_VAR_DIR") ? setting("KZ_TAV_VAR_DIR") : "/var/kz";
  std::string cfg = setting("KZ_CFG_DIR") ? setting("KZ_CFG_DIR") : var + "/cfg";
  return cfg + "/kz_prm.key";
}

// The key file the daemon is to sign with: HB_KZKF_PATH when set, else the
// packet key file made from the domain key; "" when it cannot be made (the
// reason on standard error).
std::string packet_key_file(const char* prog) {
  if (const char* k = setting("HB_KZKF_PATH")) return k;
  const std::string domain = domain_key_path();
  const std::string file = subsysctl::packet_key_path(domain);
  subsysctl::PacketKeyResult r = subsysctl::make_packet_key_file(domain, file);
  if (r.ok) return file;
  std::fprintf(stderr,
               "%s: the topology daemon signs its packets with a key made from the domain key, and %s: copy "
               "the domain key of the domain's other nodes to %s (mode 0600)\n",
               prog, r.error.c_str(), domain.c_str());
  return "";
}

// mkdir -p: each missing directory with the mode (what exists stays as it is).
void make_dirs(const std::string& path, mode_t mode) {
  for (std::size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), mode);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "-V") return network_value_ok(argv[2]) ? 0 : 1;
  if (argc == 2 && std::string(argv[1]) == "-U") {
    if (setting("HB_KZKF_PATH")) return 0;
    const std::string domain = domain_key_path();
    subsysctl::PacketKeyResult r = subsysctl::make_packet_key_file(domain, subsysctl::packet_key_path(domain));
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[0], r.error.c_str());
      return 1;
    }
    return r.written ? 3 : 0;
  }
  bool build = false;
  std::string pulsar, cluster, topology, machines, version, domainKey, keyFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string ignored;
    if (a == "-b") build = true;
    else if ((a == "-i" && value(&pulsar)) || (a == "-c" && value(&cluster)) || (a == "-t" && value(&topology)) ||
             (a == "-m" && value(&machines)) || (a == "-l" && value(&version)) || (a == "-M" && value(&ignored)) ||
             (a == "-K" && value(&domainKey)) || (a == "-k" && value(&keyFile))) {
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], a.c_str());
      return 2;
    }
  }
  if (!domainKey.empty()) {
    if (keyFile.empty()) keyFile = subsysctl::packet_key_path(domainKey);
    subsysctl::PacketKeyResult r = subsysctl::make_packet_key_file(domainKey, keyFile);
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[0], r.error.c_str());
      return 1;
    }
    return 0;
  }
  if (build) {
    std::string p, c, t;
    if (pulsar.empty() || cluster.empty() || topology.empty() || machines.empty()) {
      std::fprintf(stderr, "%s: -b needs -i, -c, -t and -m\n", argv[0]);
      return 2;
    }
    for (auto [path, out] : {std::pair{&pulsar, &p}, std::pair{&cluster, &c}, std::pair{&topology, &t}})
      if (!read_file(*path, out)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path->c_str());
        return 1;
      }
    // The list in force beside the new one keeps its configuration id, and
    // the new instance is above its.
    long instance = static_cast<long>(std::time(nullptr)), configId = 0;
    std::string dir = machines.substr(0, machines.rfind('/') == std::string::npos ? 0 : machines.rfind('/') + 1), current;
    long oldInstance = 0, oldId = 0;
    if (read_file(dir + "machine.lst", &current) && subsysctl::machine_list_ids(current, &oldInstance, &oldId)) {
      configId = oldId;
      if (instance <= oldInstance) instance = oldInstance + 1;
    }
    subsysctl::BuildResult r = subsysctl::build_machine_list(p, c, t, instance, configId);
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[0], r.error.c_str());
      return 1;
    }
    if (!write_file(machines, r.list)) {
      std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], machines.c_str(), std::strerror(errno));
      return 1;
    }
    // A refresh with the new list takes the key the domain key now gives.
    if (!setting("HB_KZKF_PATH")) {
      const std::string domain = domain_key_path();
      subsysctl::make_packet_key_file(domain, subsysctl::packet_key_path(domain));
    }
    return 0;
  }
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("/usr/sbin/norq/bin/x");
  std::string daemon = dir.substr(0, dir.rfind('/')) + "/pulsard";
  if (!machines.empty()) ::setenv("HB_MACHINES_LIST", machines.c_str(), 1);
  // The daemon knows its subsystem by this name: when a peer runs another
  // configuration instance it asks for the latest one with "<name>ctrl -r",
  // which must be this subsystem's control command (kzpulsarctrl), not the
  // node's own daemon's.
  preset("HB_SUBSYS_NAME", "kzpulsar");
  std::string domain = parent(parent(machines));
  if (!domain.empty()) {
    preset("HB_LOGDIR", domain + "/log/kzpulsar");
    preset("HB_RUNDIR", domain + "/run/kzpulsar/");
    preset("HB_SOCKETDIR", domain + "/soc/kzpulsar");
  }
  for (const char* v : {"HB_LOGDIR", "HB_RUNDIR", "HB_SOCKETDIR"})
    if (const char* d = std::getenv(v); d && *d) make_dirs(d, 0750);
  const char* server = std::getenv("HB_SERVER_SOCKET");
  make_dirs(parent(server && *server ? server : "/var/ha/soc/pulsar/server_socket"), 0755);
  const char* port = std::getenv("KZ_PULSAR_PORT");
  const char* hb = std::getenv("HB_SOCKET");
  if (port && *port && (!hb || !*hb)) {
    subsysctl::TopologyPort tp = subsysctl::topology_daemon_port(port);
    if (!tp.note.empty()) std::fprintf(stderr, "%s: %s\n", argv[0], tp.note.c_str());
    ::setenv("HB_SOCKET", tp.hbSocket.c_str(), 1);
  }
  if (!setting("HB_KZKF_PATH")) preset("HB_DOMAIN_KEY_PATH", domain_key_path());
  // A domain's list always turns signing on, so without the key the daemon could
  // only fail, and from a shell after it had already left it with status 0.
  const std::string key = packet_key_file(argv[0]);
  if (key.empty()) return 1;
  ::setenv("HB_KZKF_PATH", key.c_str(), 1);
  char* args[] = {const_cast<char*>("pulsard"), nullptr};
  ::execv(daemon.c_str(), args);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], daemon.c_str(), std::strerror(errno));
  return 1;
}
