/*
 * Gathers the host's static facts from the C library, the kernel and the metrics library into one
 * HostStatic. A failed call other than sysconf throws with errno, so a caller gets a whole record
 * or none.
 */
#include "sysgauged/host/host_static.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/kz_metrics/kz_metrics.h"
#include "platform/norq_rmf/rm_errors.h"

namespace sysgauge::host {

std::string current_host_name() {
  char name[257] = {};
  // The zeroed buffer is one byte longer than the size passed, so a name cut at 256 bytes still
  // ends.
  if (::gethostname(name, 256) != 0) throw norq_rmf::RMOperError("gethostname", __LINE__, __FILE__, "gethostname", errno);
  return name;
}

std::int64_t getTotalRam() {
  std::vector<unsigned char> buf(static_cast<std::size_t>(mt_get_datagroup_size(MT_GROUP_MEMORY)));
  void* buffers[MT_NUM_GROUPS] = {buf.data(), nullptr, nullptr, nullptr};
  if (mt_get_datagroup(MT_GROUP_MEMORY, buffers) == -1)
    throw norq_rmf::RMOperError("getTotalRam", __LINE__, __FILE__, "mt_get_datagroup", errno);
  return mt_get_total_ram(buffers);
}

HostStatic current_static() {
  HostStatic s;
  s.hostName = current_host_name();
  long conf = ::sysconf(_SC_NPROCESSORS_CONF), onln = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell; that becomes 0, not 4294967295.
  s.numProcessors = conf > 0 ? static_cast<std::uint32_t>(conf) : 0;
  s.numOnlineProcessors = onln > 0 ? static_cast<std::uint32_t>(onln) : 0;
  s.realMemSize = getTotalRam();
  struct utsname u;
  if (::uname(&u) != 0) throw norq_rmf::RMOperError("uname", __LINE__, __FILE__, "uname", errno);
  s.osName = u.sysname;
  s.kernelVersion = u.release;
  s.machine = u.machine;
  return s;
}

}  // namespace sysgauge::host
