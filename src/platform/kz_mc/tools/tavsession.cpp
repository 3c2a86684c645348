// tavsession: opens a session with the monitoring daemon, prints what the
// daemon agreed (protocol version, authentication mechanism, scope, signing)
// and closes it. For administrators checking that a node's daemon takes
// clients, and for tests.
//
//   tavsession [-H host] [-p port] [-t host] [-o options] [-V v,v,...] [-0] [-N] [-S|-U]
//     -H host     a remote daemon over TCP (default: the local socket)
//     -p port     its TCP port (default: the service "tav")
//     -t host     the daemon's host as host-based credentials name it (default: -H)
//     -o options  session options (mc_session_opts_t bits, e.g. 1 local scope)
//     -V list     protocol versions to offer (hexadecimal, default 14,13,12,11)
//     -0          start as a version 0x10 client (no negotiation)
//     -N          with -0: offer no authentication methods
//     -S / -U     ask for message signing / never ask (default: TCP sessions ask)
//     -w secs     keep the session open that long before closing it
// Exit status: 0 (also for -h), 2 for a bad option, or the library's code for a session that could not be opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"

namespace {

const char* scope_name(unsigned options) {
  switch (options & MC_SESSION_OPTS_SCOPE_BITS) {
    case MC_SESSION_OPTS_SR_SCOPE: return "peer domain";
    case MC_SESSION_OPTS_DM_SCOPE: return "management domain";
    default: return "local";
  }
}

// Asked for (-h) the text goes to standard output and is no failure.
int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: tavsession [-H host] [-p port] [-t host] [-o options] [-V v,v,...] [-0] [-N] [-S|-U] [-w secs]\n");
  return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  mc_session_params_t p{};
  p.protect = -1;
  p.options = MC_SESSION_OPTS_LOCAL_SCOPE;
  std::vector<std::uint16_t> versions;
  int wait = 0;
  int c;
  while ((c = ::getopt(argc, argv, "hH:p:t:o:V:0NSUw:")) != -1) {
    switch (c) {
      case 'H': p.host = optarg; break;
      case 'p': p.port = std::atoi(optarg); break;
      case 't': p.target_host = optarg; break;
      case 'o': p.options = static_cast<unsigned>(std::strtoul(optarg, nullptr, 0)); break;
      case 'V': {
        std::string s = optarg;
        std::size_t start = 0;
        while (start < s.size()) {
          std::size_t comma = s.find(',', start);
          versions.push_back(static_cast<std::uint16_t>(std::strtoul(s.substr(start, comma - start).c_str(), nullptr, 16)));
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        break;
      }
      case '0': p.unnegotiated = 1; break;
      case 'N': p.offer_no_methods = 1; break;
      case 'S': p.protect = 1; break;
      case 'U': p.protect = 0; break;
      case 'w': wait = std::atoi(optarg); break;
      case 'h': return usage(true);
      default: return usage();
    }
  }
  if (!versions.empty()) {
    p.versions = versions.data();
    p.version_count = static_cast<int>(versions.size());
  }
  mc_sess_hndl_t session = 0;
  int rc = mc_start_session_x(&p, &session);
  if (rc != MC_OK) {
    cu_error_t* e = nullptr;
    char* text = nullptr;
    cu_get_error_1(&e);
    if (e) cu_get_errmsg_1(e, &text);
    std::fprintf(stderr, "tavsession: no session: %s (daemon error 0x%x)\n", text ? text : "", mc_last_daemon_error_x());
    cu_rel_errmsg_1(text);
    cu_rel_error_1(e);
    return rc;
  }
  mc_session_info_t info{};
  mc_session_info_x(session, &info);
  std::printf("version 0x%x\nmethod %s\nscope %s\nsigning %s\ntransport %s\n", info.version, info.mechanism,
              scope_name(info.options), info.signing ? "on" : "off", info.remote ? "tcp" : "local");
  std::fflush(stdout);
  if (wait > 0) ::sleep(static_cast<unsigned>(wait));
  mc_end_session(session);
  return 0;
}
