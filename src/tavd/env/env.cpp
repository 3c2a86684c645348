/*
 * Fills the process-wide identity variables from the cluster library and the host name, and
 * derives the daemon's mode bits from them and from files in the configuration directory. env_set
 * works in one pass whose order matters: the node id and cluster come first, the strings and flags
 * built on them next, and tracing last, so that the start-up record shows finished values. It
 * reads the TCP and message policy bits of tavd_flags but does not set them, so they must be
 * settled before the call. mk_mc_dirs stands apart and uses none of these variables.
 */
#include "tavd/env/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_rsrc_id.h"
#include "tavd/alloc/misc.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/trace/tracing.h"

std::uint64_t node_ID = 0;
std::string str_node_ID;
int str_node_ID_LOCALHOST_len_diff = 0;
int node_number_SR = 0;
std::string str_node_number_SR;
std::string cluster_id;
std::string cluster_name;
std::uint64_t internal_cluster_id = 0;
std::string local_node_names[2];
std::string pd_name_sub;

namespace {

// The message is copied into a string before the library's text and error object are released.
// With no error object the text stays null and only the call's name is reported.
[[noreturn]] void identity_failure(int rc, const char* call) {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  cu_get_error_1(&e);
  if (e) cu_get_errmsg_1(e, &text);
  std::string what = std::string(call) + ": " + (text ? text : "");
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  log_assert(TAVD_HERE, rc, 0, what.c_str());
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void mk_mc_dirs() {
  for (const std::string* dir : {&tavd_paths::lck_dir(), &tavd_paths::soc_dir(), &tavd_paths::log_dir()}) {
    // The lock directory is root's alone: a user who could open a lock file
    // there could hold a lock on it.
    const bool locks = dir == &tavd_paths::lck_dir();
    // EEXIST is accepted because the directory may appear between the access check and mkdir.
    if (::access(dir->c_str(), W_OK | X_OK) != 0 && ::mkdir(dir->c_str(), locks ? 0700 : 0755) != 0 &&
        errno != EEXIST) {
      log_syscall_err(TAVD_HERE, "mkdir", errno);
      tavd_exit(1);
    }
    struct stat st {};
    // The mode given to mkdir affects only a new directory, so an existing one is narrowed here:
    // 0755 has the bits 055 under the mask 077 and becomes 0700. lstat keeps a symbolic link from
    // passing as a directory. A failed chmod is logged and start-up goes on.
    if (locks && ::lstat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) && ::chmod(dir->c_str(), 0700) != 0)
      log_syscall_err(TAVD_HERE, "chmod", errno);
  }
}

void env_set(int ffdc_rc) {
  int rc = cu_get_node_id_1(&node_ID);
  if (rc != 0) identity_failure(rc, "cu_get_node_id_1");
  cu_cluster_info_t info{};
  rc = cu_get_cluster_info_1(&info);
  if (rc != 0) identity_failure(rc, "cu_get_cluster_info_1");
  node_number_SR = info.cu_node_number;
  cluster_id = info.cu_cluster_ID;
  cluster_name = info.cu_cluster_name;
  if (cluster_name != "IW") {
    tavd_flags |= TAVD_F_PEER_DOMAIN;
    std::uint32_t ids[4] = {};
    cu_rsrc_id_from_string_1(cluster_id.c_str(), ids);
    // The first two words form the id, high word first: 1 and 2 give 0x0000000100000002. Without
    // the top bit in the third word it stays 0.
    if (ids[2] & 0x80000000u) internal_cluster_id = (std::uint64_t{ids[0]} << 32) | ids[1];
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(node_ID));
  str_node_ID = buf;
  // "0x" and 16 digits make 18 characters against 9 for "LOCALHOST", so the difference is 9.
  int diff = static_cast<int>(str_node_ID.size()) - static_cast<int>(sizeof("LOCALHOST") - 1);
  str_node_ID_LOCALHOST_len_diff = diff > 0 ? diff : 0;
  str_node_number_SR = std::to_string(node_number_SR);
  // Only the presence of these files counts here, not their content.
  if (exists(tavd_paths::cfg_dir() + "/kztav.isdd")) tavd_flags |= TAVD_F_MGMT_CP;
  if (exists(tavd_paths::cfg_dir() + "/kztav.mcptbl")) tavd_flags |= TAVD_F_MANAGED;

  char host[256] = {};
  if (::gethostname(host, sizeof host) != 0) std::snprintf(host, sizeof host, "LOCAL");
  // gethostname may leave a truncated name without a terminating null.
  host[sizeof host - 1] = 0;
  local_node_names[0] = host;
  std::string h = host;
  std::size_t dot = h.find('.');
  // "node1.lab" gives "node1" here, while pd_name_sub keeps the full name, "<node1.lab>".
  local_node_names[1] = dot == std::string::npos ? "" : h.substr(0, dot);
  pd_name_sub = "<" + h + ">";

  trc_enable();
  if (traced(TRC_INIT)) {
    // Required wins when both policy bits are set.
    const char* policy = (tavd_flags & TAVD_F_MSG_REQUIRED)   ? "Required"
                         : (tavd_flags & TAVD_F_MSG_DISABLED) ? "Disabled"
                                                              : "Enabled";
    tavd_trace(TRC_INIT, 0, 0,
               "init: Node ID/Number=0x%016llx/%d, PID=%d, clusterID=%s\n      internal cluster ID = 0x%016llx\n"
               "      local node names are \"%s\" and \"%s\"\n      peer group name is \"%s\"\n"
               "      cluster modes SR=%c DD=%c MN=%c\n      remote connections %s\n      msg authent policy is %s\n"
               "      FFDC init return code is %d\n      pci_reserved_udp_soc is %d\n"
               "      shm segment allocation unit is %d\n",
               static_cast<unsigned long long>(node_ID), node_number_SR, static_cast<int>(::getpid()),
               cluster_id.c_str(), static_cast<unsigned long long>(internal_cluster_id), local_node_names[0].c_str(),
               local_node_names[1].c_str(), peer_group_name.c_str(), (tavd_flags & TAVD_F_PEER_DOMAIN) ? 'Y' : 'N',
               (tavd_flags & TAVD_F_MGMT_CP) ? 'Y' : 'N', (tavd_flags & TAVD_F_MANAGED) ? 'Y' : 'N',
               (tavd_flags & TAVD_F_TCP) ? "accepted" : "not accepted", policy, ffdc_rc, pci_reserved_udp_soc,
               shm_alloc_size);
    tavd_trace_data(TRC_INIT, 0, 5, daemon_locale_info, daemon_locale_info_len);
  }
  if (tavd_flags & TAVD_F_TCP) get_daemon_port_number();
  if (tavd_flags & TAVD_F_PEER_DOMAIN) {
    // putenv keeps the string: it stays allocated for the process's life.
    std::string* s = new std::string("HB_SERVER_SOCKET=" + tavd_paths::var_root() + "/" + cluster_id +
                                     "/soc/kzpulsar/server_socket");
    ::putenv(s->data());
    tavd_trace(TRC_INIT, 0, 0, "init: %s\n", s->c_str());
  }
}

void env_load() {}
