// The controller's requests: stop, refresh and the numbered requests.
#include <cstring>
#include <string>

#include "dae/dae.h"
#include "tavd/alloc/misc.h"
#include "tavd/base/paths.h"
#include "tavd/cci/cci.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/trace/tracing.h"

namespace {

struct request_info_row {
  const char* name;
  bool needs_argument;
};
const request_info_row request_info[8] = {{"tavtrace", true},     {"tavrefresh", true},      {"tavtimes", true},
                                          {"tavstartport", false}, {"tavstopport", false},    {"dcfg_request", false},
                                          {"tavdomainstatus", false}, {"tavsetmsgpolicy", true}};

void set_trace(const char* name, const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (trc_set_level(piece.c_str()) != 0) {
      dae_error_printf("%s: the \"%s\" trace flag is invalid\n", name, piece.c_str());
      return;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void set_msg_policy(const char* name, const std::string& text) {
  std::uint32_t before = tavd_flags & (TAVD_F_MSG_REQUIRED | TAVD_F_MSG_DISABLED);
  tavd_flags &= ~(TAVD_F_MSG_REQUIRED | TAVD_F_MSG_DISABLED);
  switch (text[0]) {
    case 'E': break;
    case 'D': tavd_flags |= TAVD_F_MSG_DISABLED; break;
    case 'R': tavd_flags |= TAVD_F_MSG_REQUIRED; break;
    default:
      dae_error_printf("%s: the \"%s\" message policy is invalid\n", name, text.c_str());
      tavd_flags |= before;
  }
  tavd_trace(TRC_RDI, 0, 0, "Msg authentication policy: prev=0x%08x  new=0x%08x\n", before,
             tavd_flags & (TAVD_F_MSG_REQUIRED | TAVD_F_MSG_DISABLED));
}

}  // namespace

void d_stop_normal() { tavd_flags |= TAVD_F_STOP_NORMAL; }
void d_stop_forced() { tavd_flags |= TAVD_F_STOP_FORCED; }

void d_refresh() {
  if (tavd_services.acl_refresh && tavd_services.acl_refresh(0) != 0) {
    dae_inform_printf("ACL refresh did not succeed. Previous ACLs remain in effect.\n");
    dae_inform_printf("Refer to %s for specific error information.\n", tavd_paths::default_log().c_str());
  }
  if (tavd_services.tav_check_locks) tavd_services.tav_check_locks(-1, 1);
  cci_prune_client_sock_files(0);
  if (tavd_services.pci_unsuspend_nodes) tavd_services.pci_unsuspend_nodes();
}

int d_other_req(short number, short p1, short p2, const void* data, int length) {
  const char* text = static_cast<const char*>(data);
  std::string arg = text && length > 0 ? std::string(text, strnlen(text, static_cast<std::size_t>(length))) : "";
  tavd_trace(TRC_RDI, 0, 0, "rdi: OPCTL \"other\" req=%d,p1=%d,p2=%d,p3len=%d,p3=%s\n", number, p1, p2, length,
             arg.empty() ? "no arg" : arg.c_str());
  int n = static_cast<unsigned short>(number);
  if (n < REQ_TAVTRACE || n > REQ_TAVSETMSGPOLICY) return 1;
  const request_info_row& row = request_info[n - REQ_TAVTRACE];
  if (row.needs_argument && arg.empty()) {
    dae_error_printf("%s: the -a flag must be specified with this command\n", row.name);
    return 0;
  }
  switch (n) {
    case REQ_TAVTRACE:
      set_trace(row.name, arg);
      break;
    case REQ_TAVREFRESH:
      break;
    case REQ_TAVTIMES:
      if (arg[0] == 'b') {
        get_utilization_stats();
        tavd_flags |= TAVD_F_TIMES_FROZEN;
      } else if (arg[0] == 'e') {
        tavd_flags &= ~TAVD_F_TIMES_FROZEN;
        get_utilization_stats();
        print_util_stats_reply();
      }
      break;
    case REQ_TAVSTARTPORT:
      if (!(tavd_flags & TAVD_F_TCP)) {
        tavd_flags |= TAVD_F_TCP;
        get_daemon_port_number();
        if (tavd_flags & TAVD_F_TCP) cci_make_Internet_server(0);
      }
      break;
    case REQ_TAVSTOPPORT:
      cci_rm_Internet_server();
      break;
    case REQ_DCFG:
      if (tavd_services.dcfg_request) {
        int rc = tavd_services.dcfg_request(p1, p2, arg.empty() ? nullptr : arg.c_str());
        if (rc != 0) dae_error_printf("%d", rc);
      }
      break;
    case REQ_TAVDOMAINSTATUS:
      if (tavd_services.domain_status) tavd_services.domain_status(arg == "ip" ? "ip" : "");
      break;
    case REQ_TAVSETMSGPOLICY:
      set_msg_policy(row.name, arg);
      break;
  }
  return 0;
}
