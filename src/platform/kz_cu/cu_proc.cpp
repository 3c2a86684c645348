// The library's process calls over the process-information library.
#include "platform/kz_cu/cu_proc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/proc_info/proc_info.h"

namespace {

void fill(const procinfo::Process& p, cu_proc_info_t* info) {
  std::memset(info, 0, sizeof *info);
  info->pi_pid = p.pid;
  info->pi_ppid = p.ppid;
  info->pi_sid = p.sid;
  info->pi_pgrp = p.pgrp;
  info->pi_uid = p.ruid;
  info->pi_suid = p.suid;
  info->pi_start = static_cast<time_t>(p.start_time);
  info->pi_state = p.state;
  info->pi_flags = p.flags;
  info->pi_ttyp = p.tty;
  // Cut to the record's room (the kernel's names are shorter).
  std::size_t n = std::strlen(p.comm);
  // The field has 40 bytes, so a name of 40 or more is cut to 39 and index 39 is left for the NUL.
  if (n >= sizeof info->pi_comm) n = sizeof info->pi_comm - 1;
  std::memcpy(info->pi_comm, p.comm, n);
  info->pi_comm[n] = 0;
}

}  // namespace

int cu_get_proc_info_1(cu_proc_info_t* info, pid_t pid) {
  if (!info) {
    errno = EINVAL;
    return -1;
  }
  procinfo::Process p;
  procinfo::Lookup l = procinfo::read_process(pid, &p);
  // Cleared before the outcome is looked at, so the caller gets a blank record with state ' ' both
  // when the process is gone and on an error.
  std::memset(info, 0, sizeof *info);
  info->pi_state = ' ';
  if (l == procinfo::Lookup::gone) return 0;
  if (l == procinfo::Lookup::error) return -1;
  fill(p, info);
  return 1;
}

int cu_get_procs_1(cu_proc_info_t** procs) {
  if (!procs) {
    errno = EINVAL;
    return -1;
  }
  *procs = nullptr;
  std::vector<procinfo::Process> all;
  if (!procinfo::list_processes(&all)) return -1;
  // An empty list still asks for one record, because malloc(0) may return null and would then be
  // taken for out of memory.
  auto* out = static_cast<cu_proc_info_t*>(std::malloc((all.empty() ? 1 : all.size()) * sizeof(cu_proc_info_t)));
  if (!out) {
    errno = ENOMEM;
    return -1;
  }
  for (std::size_t i = 0; i < all.size(); ++i) fill(all[i], &out[i]);
  *procs = out;
  return static_cast<int>(all.size());
}

int cu_get_proc_args_1(pid_t pid, char* buffer, std::size_t size) {
  if (!buffer) {
    errno = EINVAL;
    return -1;
  }
  // The list is built here first and copied only when all of it fits, so a failed call leaves the
  // caller's buffer untouched.
  std::string args;
  if (!procinfo::read_cmdline(pid, &args)) {
    errno = ESRCH;
    return -1;
  }
  // A last argument without its NUL gets one: "ls", NUL, "-l" grows from 5 to 6 bytes, and the end
  // mark makes 7. An empty command line gives the end mark alone, 1 byte.
  if (!args.empty() && args.back() != '\0') args.push_back('\0');
  args.push_back('\0');  // the empty string that ends the list
  if (args.size() > size) {
    errno = EFAULT;
    return -1;
  }
  std::memcpy(buffer, args.data(), args.size());
  return 0;
}
