// The numbered control requests of the controller connection (776 to 787,
// 998, 999): displays of the daemon's state and changes of its log length
// and trace mask. Every request, known or not, is answered.
#include <cstring>
#include <string>

#include "dae/dae.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/daemon/opctl_text.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"

namespace {

enum : short {
  kReqMetagroups = 776,
  kReqNameServerNls = 777,
  kReqBroadcast = 778,
  kReqClients = 779,
  kReqGroups = 780,
  kReqVotingNls = 781,
  kReqCounts = 782,
  kReqMigrate = 783,
  kReqNameServerC = 784,
  kReqVotingC = 785,
  kReqLogSize = 786,
  kReqTrace = 787,
  kReqProbeJoin = 788,
  kReqProbeLeave = 789,
  kReqLongStatusNls = 998,
  kReqLongStatusC = 999,
};

// Selects a locale for the scope and restores the previous one.
class InLocale {
 public:
  explicit InLocale(const char* locale) : previous_(_set_msg_locale(locale)) {}
  ~InLocale() { _set_msg_locale(previous_.c_str()); }
  InLocale(const InLocale&) = delete;
  InLocale& operator=(const InLocale&) = delete;

 private:
  std::string previous_;
};

void notRunning(const char* layer) {
  dae_inform_puts((std::string("The ") + layer + " is not running.\n").c_str());
}

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && iswhitespace(s[b])) ++b;
  while (e > b && iswhitespace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

int OPCTLSocket::OtherReq(short dae_request, short dae_parm1, short dae_parm2,
                          const void* dae_parm3, int dae_parm3_size) {
  std::string data;
  if (dae_parm3 && dae_parm3_size >= 1) {
    const char* p = static_cast<const char*>(dae_parm3);
    data.assign(p, strnlen(p, static_cast<std::size_t>(dae_parm3_size)));
  }
  GS_TRACE(TRACE_FYI) << "OTHER Request From OPCTL, Request[(" << dae_request << ")"
                      << WriteOPCTLRequest(dae_request) << "]" << " Parm1:[" << dae_parm1
                      << "] Parm2:[" << dae_parm2 << "] Parm3(len/val):[" << dae_parm3_size << "/"
                      << data << "]" << endl;

  int saved = GlobalTraceSetting();
  bool restore = false;
  int restoreTo = saved;
  if (!(saved & TRACE_FYI)) {
    SetGlobalTracing(saved | TRACE_FYI | TRACE_LONGLOG);
    restore = true;
  }
  _traceStream.StartOPCTLOutput();

  // Every layer fills its hooks before the loop serves the first request;
  // a hook left empty (a program built without that layer) displays nothing.
  const DaemonLayerHooks& h = GetDaemonLayerHooks();
  const void* text = data.empty() ? nullptr : data.c_str();
  int length = static_cast<int>(data.size());
  switch (dae_request) {
    case kReqMetagroups:
      if (MetagroupHooks* mg = UpperLayers::Metagroups()) mg->DisplayAll();
      break;
    case kReqNameServerNls: {
      InLocale locale(daemon_msg_locale.c_str());
      if (NameServerHooks* ns = UpperLayers::NameServer()) ns->NS_Status();
      break;
    }
    case kReqBroadcast:
      if (h.pbsStatus) h.pbsStatus();
      break;
    case kReqClients:
      if (h.displaySupplicantRequest) h.displaySupplicantRequest(dae_parm1);
      break;
    case kReqGroups:
      if (ClientLayerHooks* cl = UpperLayers::ClientLayer()) cl->DisplayGroupsRequest(dae_parm1, text, length);
      break;
    case kReqVotingNls: {
      InLocale locale(daemon_msg_locale.c_str());
      if (h.displayVotingRequest) h.displayVotingRequest(dae_parm1, text, length);
      break;
    }
    case kReqCounts:
      if (ClientLayerHooks* cl = UpperLayers::ClientLayer()) cl->DisplayObjectCounts();
      break;
    case kReqMigrate: {
      const char* result = gDomainInfo.MigrationStatus(dae_parm1, text, length);
      if (result) dae_error_printf("%s (given flag: %s).\n", result, data.c_str());
      break;
    }
    case kReqNameServerC: {
      InLocale locale("POSIX");
      if (NameServerHooks* ns = UpperLayers::NameServer()) ns->NS_Status();
      break;
    }
    case kReqVotingC: {
      InLocale locale("POSIX");
      if (h.displayCanonicalVotingRequest) h.displayCanonicalVotingRequest(dae_parm1, text, length);
      break;
    }
    case kReqLogSize: {
      int current = GetLogFileLength();
      long wanted = data.empty() ? 0 : HexStrToLong(data.c_str());
      if (wanted < 1) {
        dae_inform_printf("The current logfile length is %d.\n", current);
      } else {
        if (wanted > 0x7FFFFFFFL) wanted = 0x7FFFFFFFL;
        ChangeLogFileLength(static_cast<int>(wanted), 1);
        dae_inform_printf("The current logfile length is %d. The new logfile length will be %d.\n",
                          current, GetLogFileLength());
      }
      break;
    }
    case kReqTrace:
      if (data.empty()) {
        dae_inform_printf("The current TraceMask is 0x%x\n", static_cast<unsigned>(saved));
      } else {
        int wanted = static_cast<int>(static_cast<unsigned long>(HexStrToLong(data.c_str())) | 0x80Fu);
        dae_inform_printf("The current TraceMask is 0x%x. The new TraceMask will be 0x%x.\n",
                          static_cast<unsigned>(saved), static_cast<unsigned>(wanted));
        restore = true;
        restoreTo = wanted;
      }
      break;
    case kReqProbeJoin:
    case kReqProbeLeave: {
      auto probe = dae_request == kReqProbeJoin ? h.metagroupProbeJoin : h.metagroupProbeLeave;
      std::string name = trimmed(data);
      if (!probe)
        notRunning("metagroup layer");
      else if (name.empty())
        dae_error_puts("A group name is needed.\n");
      else
        probe(name.c_str());
      break;
    }
    case kReqLongStatusNls: {
      std::string locale = trimmed(data);
      if (!locale.empty() && locale != "C" && locale != "POSIX") {
        LocaleSpecificLongStatus(locale.c_str());
      } else {
        CanonicalLongStatus();
      }
      break;
    }
    case kReqLongStatusC:
      CanonicalLongStatus();
      break;
    default: {
      InLocale locale(daemon_msg_locale.c_str());
      dae_error_puts(formatmsg_peer_grp_peergrpd(10, daemon_name.c_str(),
                                                 static_cast<int>(dae_request)).c_str());
      break;
    }
  }

  _traceStream.StopOPCTLOutput();
  if (restore) SetGlobalTracing(restoreTo);
  return 0;
}
