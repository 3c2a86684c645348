#include "pulsard/config/startup_environment.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"

namespace {

constexpr const char* kFn = "get_environment_variables";

bool all_digits(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (const char* p = s; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

void read_identity_environment(pulsar_startup& s) {
  const char* g = std::getenv("HB_SUBSYS_NAME");
  if (g != nullptr && *g != '\0') {
    s.group_name = g;
  } else {
    s.group_name = s.progname.empty() ? std::string() : s.progname.substr(0, s.progname.size() - 1);
  }
  const char* d = std::getenv("HA_DOMAIN_NAME");
  if (d == nullptr) d = std::getenv("HA_SYSPAR_NAME");
  s.spname = d ? d : "";
  if (s.spname.size() > 127) s.spname.resize(127);
  s.spname_given = !s.spname.empty();
  s.ERROR_PREFIX = s.spname_given ? "(" + s.spname + ") " : "";
}

int read_environment(pulsar_startup& s) {
  const char* prog = s.progname.c_str();
  const char* port = std::getenv("HB_SOCKET");
  if (port != nullptr) {
    long v = all_digits(port) ? std::strtol(port, nullptr, 10) : -1;
    if (v >= kHbSocketMin && v <= kHbSocketMax) {
      s.HB_SOCKET = static_cast<int>(v);
    } else {
      print_error(kFn, 14, prog, log_current_offset(), port, static_cast<long>(kHbSocketMin),
                  static_cast<long>(kHbSocketMax));
      s.HB_SOCKET = kDefaultHbSocket;
    }
  } else {
    pulsar_imsg(585, prog, log_current_offset(), "HB_SOCKET");
    const char* sn = std::getenv("HB_SERVICE_NAME");
    s.service_name = sn ? sn : (s.spname_given ? s.group_name + "." + s.spname : s.group_name);
    servent result, *found = nullptr;
    char buf[1024];
    if (getservbyname_r(s.service_name.c_str(), "udp", &result, buf, sizeof buf, &found) != 0 || found == nullptr) {
      Hb_FFDC_Id fid;
      print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_SERVICE_ER, 1, fid, nullptr,
                          {{40, s.service_name.c_str()}});
      print_error(kFn, 13, prog, log_current_offset(), fid);
      return 5;
    }
    s.HB_SOCKET = ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  pulsar_imsg(597, prog, log_current_offset(), static_cast<long>(s.HB_SOCKET));

  const char* ss = std::getenv("HB_SERVER_SOCKET");
  if (ss != nullptr) {
    s.HB_SERVER_SOCKET = ss;
  } else {
    pulsar_imsg(585, prog, log_current_offset(), "HB_SERVER_SOCKET");
    s.HB_SERVER_SOCKET = kDefaultServerSocket;
  }
  s.SERVER_SOCK_FNAME = s.HB_SERVER_SOCKET + (s.spname_given ? "." + s.spname : std::string());
  pulsar_imsg(598, prog, log_current_offset(), s.SERVER_SOCK_FNAME.c_str());

  s.RUNDIR = std::string(kRunDirBase) + s.group_name + (s.spname_given ? "." + s.spname : std::string());
  const char* rd = std::getenv("HB_RUNDIR");
  if (rd != nullptr && *rd != '\0') s.RUNDIR = rd;

  const char* stale = std::getenv("HB_DISCARD_STALE_MSGS");
  s.should_discard_stale_messages = stale != nullptr && std::strcmp(stale, "YES") == 0;

  const char* frag = std::getenv("HB_COMMIT_FRAGMENT_SIZE");
  s.commit_fragment_size = kDefaultCommitFragmentSize;
  if (frag != nullptr && all_digits(frag)) {
    unsigned long v = std::strtoul(frag, nullptr, 10);
    // A fragment larger than a packet's body could never be sent: such a size is
    // treated like 0.
    if (v > 0 && v <= 12344) s.commit_fragment_size = static_cast<unsigned>(v);
  }
  return 0;
}
