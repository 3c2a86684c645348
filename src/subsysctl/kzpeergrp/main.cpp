// kzpeergrp, the group subsystem's start program: runs peergrpd beside it in
// the domain "KZ_CLUSTER_NAME" (the domain manager's start gives it), with
// the settings the daemon needs that the subsystem's definition does not
// carry, each only when not set already:
//   HA_DOMAIN_TYPE              CLUSTER
//   COHORTD_NODE_NUMBER         this node's number in the domain
//   COHORTD_INCARNATION_NUMBER  one more than at the last start (kept in the
//                               run directory's "incarnation")
//   COHORTD_RUN_DIR, _TID_DIR   <var>/<domain id>/run/kzpeergrp
//   COHORTD_MARKFILE            <run directory>/peergrpd.mark
//   COHORTD_LOGFILE             <var>/<domain id>/log/kzpeergrp/peergrpd.log
//   KZ_PRM_NODES                <var>/<domain id>/cfg/kz_prm.gs.nodes (the
//                               domain manager writes it from the domain's
//                               nodes and interfaces)
//   KZ_PRM_LOCAL_NODE           the node number
//   KZ_PRM_KEY_FILE             <cfg>/kz_prm.key when that file exists
//   COHORTD_SUPP_SOCK           /var/ha/soc/peergrp/client_socket, where the
//                               clients look for the group daemon (the
//                               node's own does not run while the node is
//                               online in a domain); its directory is made
// <var> is /var/kz ("KZ_TAV_VAR_DIR" in a test, never in a set-user-id
// start), <cfg> is <var>/cfg ("KZ_CFG_DIR"). Exit 1 with the reason on
// standard error when the domain or the node's number cannot be found.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/peer_grp/client_settings.h"

namespace {

// Where the client library looks for the group daemon.
constexpr const char* kClientSocket = kDefaultClientSocketPath;

const char* setting(const char* name) {
  if (getauxval(AT_SECURE)) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

void preset(const char* name, const std::string& value) {
  const char* v = std::getenv(name);
  if (!v || !*v) ::setenv(name, value.c_str(), 1);
}

// The counter after the last start plus one, written back (1 the first time
// or when the file cannot be read).
long long next_incarnation(const std::string& dir) {
  std::string path = dir + "/incarnation";
  long long last = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n > 0) last = std::strtoll(buf, nullptr, 10);
  }
  if (last < 0 || last >= LLONG_MAX - 1) last = 0;
  long long next = last + 1;
  std::string tmp = path + ".tmp";
  fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string text = std::to_string(next) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
  }
  return next;
}

// mkdir -p (what exists stays as it is).
void make_dirs(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0755);
}

}  // namespace

int main(int, char** argv) {
  cu_cluster_info_t info{};
  if (cu_get_tsgs_cluster_info_1(&info) != 0 || std::strcmp(info.cu_cluster_name, "IW") == 0) {
    std::fprintf(stderr, "%s: no domain named by KZ_CLUSTER_NAME is defined on this node\n", argv[0]);
    return 1;
  }
  if (info.cu_node_number <= 0) {
    std::fprintf(stderr, "%s: this node has no number in the domain %s\n", argv[0], info.cu_cluster_name);
    return 1;
  }
  std::string var = setting("KZ_TAV_VAR_DIR") ? setting("KZ_TAV_VAR_DIR") : "/var/kz";
  std::string cfg = setting("KZ_CFG_DIR") ? setting("KZ_CFG_DIR") : var + "/cfg";
  std::string base = var + "/" + info.cu_cluster_ID;
  std::string run = base + "/run/kzpeergrp";
  ::mkdir(run.c_str(), 0750);
  ::mkdir((base + "/log/kzpeergrp").c_str(), 0750);
  std::string number = std::to_string(info.cu_node_number);
  preset("HA_DOMAIN_TYPE", "CLUSTER");
  preset("COHORTD_NODE_NUMBER", number);
  preset("COHORTD_RUN_DIR", run);
  preset("COHORTD_TID_DIR", run);
  preset("COHORTD_MARKFILE", run + "/peergrpd.mark");
  preset("COHORTD_LOGFILE", base + "/log/kzpeergrp/peergrpd.log");
  preset("KZ_PRM_NODES", base + "/cfg/kz_prm.gs.nodes");
  preset("KZ_PRM_LOCAL_NODE", number);
  struct stat st;
  if (::stat((cfg + "/kz_prm.key").c_str(), &st) == 0) preset("KZ_PRM_KEY_FILE", cfg + "/kz_prm.key");
  preset("COHORTD_INCARNATION_NUMBER", std::to_string(next_incarnation(std::getenv("COHORTD_RUN_DIR"))));
  preset("COHORTD_SUPP_SOCK", kClientSocket);
  std::string supp = std::getenv("COHORTD_SUPP_SOCK");
  if (std::size_t slash = supp.rfind('/'); slash != std::string::npos && slash > 0) make_dirs(supp.substr(0, slash));

  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("/usr/sbin/norq/bin/x");
  std::string daemon = dir.substr(0, dir.rfind('/')) + "/peergrpd";
  char* args[] = {const_cast<char*>("peergrpd"), const_cast<char*>("kzpeergrp"), nullptr};
  ::execv(daemon.c_str(), args);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], daemon.c_str(), std::strerror(errno));
  return 1;
}
