// The status report of the controller's long status request (the human-readable
// form) and of request 999 (the machine-readable form): the subsystem, every watched
// network with its adapter group, heartbeat settings and module statistics, the local
// clients, the dead man switch, the configuration, packet signing, memory and
// resource use, refresh and simulated-death states, invalid messages and the nodes
// up and down.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dae/dae.h"
#include "pulsard/admin/adapter_admin.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/message_catalog.h"
#include "pulsard/main/controller_requests.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/protocol/node_bitmap.h"
#include "pulsard/protocol/node_list_text.h"
#include "pulsard/services/controller_link.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/memory_pinning.h"
#include "pulsard/signing/packet_signing.h"
#include "hb_common/util/address_text.h"
#include "hb_common/util/counted_alloc.h"

namespace {

std::string dotted(std::uint32_t a) {
  return dotted_address(a);
}

// Catalog message n formatted with its arguments into the reply.
void reply_msg(int n, ...) {
  va_list ap;
  va_start(ap, n);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, getmsg_pulsar_daemon(n), ap);
  va_end(ap);
  dae_inform_printf("%s", buf);
}

// The interface name the clients know for the local adapter of an offset.
std::string interface_name(pulsar_daemon& d, const server_state& s) {
  std::uint32_t idx = d.mon_adapters ? d.mon_adapters->find_by_address(s.myself.address) : kUnfilled;
  if (idx == kUnfilled) return "...";
  const char* t = (*d.mon_adapters)[idx].type;
  return std::string(t, strnlen(t, 15));
}

void network_lines(pulsar_daemon& d, bool L) {
  ProtocolEngine& e = *d.engine;
  const int saved = e.current_offset();
  if (L) reply_msg(815);
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = e.state(o);
    if (!s.in_use || !e.adapter_is_controlled(o)) continue;
    const char* net = d.config.netname[o];
    const int defd = s.all_nodes.last_node + 2;
    const int mbrs = s.my_group.last_id + 1;
    const std::string iface = interface_name(d, s);
    if (!e.adapter_is_enabled(o)) {
      const std::string a = dotted(s.myself.address);
      if (L) {
        dae_inform_printf("%-14.14s [%2d] %4d %4d  %c %-15.15s\n", net, o, defd, mbrs, 'D', a.c_str());
        dae_inform_printf("%-14.14s [%2d] %-12.12s\n", "", o, iface.c_str());
      } else {
        dae_inform_printf(
            "Network_Name:%s,Indx:%d\nNetwork_Name:%s,Nodes_Defined:%d\nNetwork_Name:%s,Nodes_In_Group:%d\n"
            "Network_Name:%s,St:%c\nNetwork_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Interface_Name:%s\n",
            net, o, net, defd, net, mbrs, net, 'D', net, a.c_str(), net, iface.c_str());
      }
    } else {
      const char st = s.my_gstatus == Hb_Group_Stable ? 'S' : 'U';
      const std::string id = dotted(s.my_id.w[0]), gid = dotted(s.my_gid.w[0]);
      if (L) {
        dae_inform_printf("%-14.14s [%2d] %4d %4d  %c %-15.15s %-15.15s\n", net, o, defd, mbrs, st, id.c_str(),
                          gid.c_str());
      } else {
        dae_inform_printf(
            "Network_Name:%s,Indx:%d\nNetwork_Name:%s,Defd:%d\nNetwork_Name:%s,Mbrs:%d\nNetwork_Name:%s,St:%c\n"
            "Network_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Adapter_ID_Inst:%#8.8x\n"
            "Network_Name:%s,Group_ID_Addr:%s\nNetwork_Name:%s,Group_ID_Inst:%#8.8x\n",
            net, o, net, defd, net, mbrs, net, st, net, id.c_str(), net, s.my_id.w[1], net, gid.c_str(), net,
            s.my_gid.w[1]);
      }
      if (s.my_id.w[0] != s.myself.defined) {
        if (L)
          dae_inform_printf("%-14.14s [%2d]             (%-15.15s)\n", "", o, dotted(s.myself.defined).c_str());
        else
          dae_inform_printf("Network_Name:%s,Adapter_IP_defined:%s\n", net, dotted(s.myself.defined).c_str());
      }
      if (L)
        dae_inform_printf("%-14.14s [%2d] %-12.12s %#8.8x      %#8.8x\n", "", o, iface.c_str(), s.my_id.w[1],
                          s.my_gid.w[1]);
      else
        dae_inform_printf("Network_Name:%s,Interface_Name:%s\n", net, iface.c_str());
    }
    const int sec = static_cast<int>(s.Thbeat_send_interval.tv_sec);
    const int ms = static_cast<int>(s.Thbeat_send_interval.tv_usec / 1000);
    if (L)
      reply_msg(918, sec, ms, s.FIBRILLATE);
    else
      dae_inform_printf("Network_Name:%s,HB_Interval:%d.%03d\nNetwork_Name:%s,Sensitivity:%d\n", net, sec, ms, net,
                        s.FIBRILLATE);
    if (NIM_control* c = find_open_nim_control_by_address(s.myself.address)) {
      const nim_statistics_t& t = c->get_statistics();
      auto ll = [](std::uint64_t v) { return static_cast<long long>(v); };
      if (L) {
        reply_msg(817, ll(t.missed_hbs_total), ll(t.missed_hbs_current));
        reply_msg(843, ll(t.packets_sent), ll(t.icmp_packets_sent), ll(t.send_errors), ll(t.no_mbuf_send_errors));
        reply_msg(844, ll(t.packets_rcvd), ll(t.icmp_packets_rcvd), ll(t.dropped));
        reply_msg(845, static_cast<long>(c->get_nim_pid()));
      } else {
        dae_inform_printf("Network_Name:%s. Missed_hbs_total: %lld\nNetwork_Name:%s. Missed_hbs_curr: %lld\n", net,
                          ll(t.missed_hbs_total), net, ll(t.missed_hbs_current));
        dae_inform_printf(
            "Network_Name:%s. Pack_sent: %lld\nNetwork_Name:%s. Pack_icmp_sent: %lld\nNetwork_Name:%s. "
            "Pack_error_sent: %lld\nNetwork_Name:%s. Pack_mbuf_err: %lld\n",
            net, ll(t.packets_sent), net, ll(t.icmp_packets_sent), net, ll(t.send_errors), net,
            ll(t.no_mbuf_send_errors));
        dae_inform_printf(
            "Network_Name:%s. Pack_rcvd: %lld\nNetwork_Name:%s. Pack_icmp_rcvd: %lld\nNetwork_Name:%s. "
            "Pack_dropped: %lld\n",
            net, ll(t.packets_rcvd), net, ll(t.icmp_packets_rcvd), net, ll(t.dropped));
        dae_inform_printf("Network_Name:%s. PID:%d\n", net, static_cast<int>(c->get_nim_pid()));
      }
    }
  }
  e.set_current_offset(saved);
}

void client_lines(pulsar_daemon& d, bool L) {
  if (!d.clients || !d.clients->started()) return;
  ClientMonitor& m = d.clients->monitor();
  std::vector<ClientId> ids = m.client_ids();
  if (ids.empty()) return;
  std::vector<std::pair<std::string, int>> clients;
  for (ClientId id : ids) clients.push_back({m.client_name(id), static_cast<int>(m.client_pid(id))});
  if (!L) {
    dae_inform_printf("Num_Local_Client:%d\n", static_cast<int>(clients.size()));
    for (const auto& [name, pid] : clients) dae_inform_printf("Local_Client:%s,Local_Client_PID:%d\n", name.c_str(), pid);
    return;
  }
  if (clients.size() == 1)
    reply_msg(818);
  else
    reply_msg(819, static_cast<int>(clients.size()));
  int w = 0;
  for (const auto& c : clients) w = std::max(w, static_cast<int>(c.first.size()));
  const int columns = std::max(1, 64 / (w + 9));
  std::size_t i = 0;
  for (const auto& [name, pid] : clients) {
    const bool last_of_row = (i + 1) % static_cast<std::size_t>(columns) == 0;
    dae_inform_printf(last_of_row ? "%*s(%6d)\n" : "%*s(%6d) ", w, name.c_str(), pid);
    ++i;
  }
  if (i % static_cast<std::size_t>(columns) != 0) dae_inform_printf("\n");
}

void reachability_lines(pulsar_daemon& d, bool L) {
  const Hb_Boolean* reach = d.clients ? d.clients->last_reachable_nodes() : nullptr;
  int configured = 0, up = 0, down = 0, highest = -1;
  std::vector<int> up_set(HB_MAX_NODES, 0), down_set(HB_MAX_NODES, 0);
  for (int n = 0; n < HB_MAX_NODES; ++n) {
    const bool defined = d.clients && d.clients->node_defined(n);
    const bool r = reach && reach[n] != Hb_False;
    configured += defined;
    if (r) {
      ++up;
      up_set[static_cast<std::size_t>(n)] = 1;
      highest = n;
    } else if (defined) {
      ++down;
      down_set[static_cast<std::size_t>(n)] = 1;
    }
  }
  if (!L) {
    dae_inform_printf("Num_Node_Config:%d\n", configured);
    dae_inform_printf("Num_Node_Up:%d\n", up);
    node_bitmap b{};
    array_to_bitmap(HB_MAX_NODES, up_set.data(), b);
    for (int start = 0; start <= highest; start += 200) {
      const int end = std::min(start + 199, highest);
      std::string hex;
      char two[4];
      for (int byte = start / 8; byte <= end / 8; ++byte) {
        std::snprintf(two, sizeof two, "%02X", b.bitmap[byte]);
        hex += two;
      }
      dae_inform_printf("Reachable_Node_%04d:%s\n", start, hex.c_str());
    }
    return;
  }
  reply_msg(838, up, down);
  const bool list_down = down < up && down > 0;
  if (!list_down && up == 0) return;
  node_bitmap b{};
  array_to_bitmap(HB_MAX_NODES, list_down ? down_set.data() : up_set.data(), b);
  std::vector<std::string> lines = nodes_to_string(b);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      reply_msg(list_down ? 840 : 839, lines[i].c_str());
    else
      dae_inform_printf("    %s\n", lines[i].c_str());
  }
}

}  // namespace

void opctl_status(bool L) {
  pulsar_daemon* d = the_daemon();
  const pulsar_log_context& ctx = pulsar_log_ctx();
  const char* subsys = controller_subsystem_name();
  const int pid = static_cast<int>(::getpid());
  // 1. The subsystem.
  if (L)
    reply_msg(814, subsys, ctx.group_name.c_str(), pid);
  else
    dae_inform_printf("Subsystem:%s\nGroup:%s\nPID:%d\nStatus:active\n", subsys, ctx.group_name.c_str(), pid);
  dae_inform_flush();
  if (d == nullptr || !d->engine) return;
  ProtocolEngine& e = *d->engine;

  // 2. Networks.
  network_lines(*d, L);
  // 3. Networks beyond the limit, which the list reader ignored. Said for the limit in
  // force, also where HB_DISABLE_MORE_THAN_16_HBRINGS makes it 16: the reader stops at
  // the limit, so it cannot tell whether more than 48 were named, and networks were
  // ignored either way.
  if (d->config.networks_over_limit) {
    if (L)
      reply_msg(842);
    else
      dae_inform_printf("Limit_Exceed\n");
  }
  // 4. Local clients.
  client_lines(*d, L);
  // 5. Dead man switch.
  if (dms_engaged.load()) {
    const long reset = static_cast<long>(e.daemonwide().TdmsResetInterval.tv_sec);
    const long trip = static_cast<long>(dms_trip_period_ms() / 1000);
    if (L)
      reply_msg(822, reset, trip);
    else
      dae_inform_printf("DMS_Enable:1\nDMS_reset_interval:%d\nDMS_trip_interval:%d\n", static_cast<int>(reset),
                        static_cast<int>(trip));
  } else if (!L) {
    dae_inform_printf("DMS_Enable:0\n");
  }
  // 6. Configuration.
  const int frequency = d->config.tunables.frequency > 0 ? d->config.tunables.frequency : 1;
  const int sensitivity = d->config.tunables.sensitivity > 0 ? d->config.tunables.sensitivity : d->startup.FIBRILLATE;
  const int inst = static_cast<int>(e.settings().machinesInst);
  if (L) {
    reply_msg(823, inst);
    reply_msg(824, frequency, sensitivity);
  } else {
    dae_inform_printf("Configuration_Instance:%d\nDefault_HB_Interval:%d\nDefault_Sensitivity:%d\n", inst, frequency,
                      sensitivity);
  }
  // 7. Node 0 (the control workstation).
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (!e.state(o).in_use) continue;
    const std::uint32_t a = e.lookup_adapter_address(0, o);
    if (a == UNKNOWN_IP_ADDR || a == 0) continue;
    if (L)
      reply_msg(825, dotted(a).c_str());
    else
      dae_inform_printf("Control_Workstation_IP:%s\n", dotted(a).c_str());
    break;
  }
  // 8. Packet signing.
  const int key = d->signing ? d->signing->secOPCTLStatus() : -1;
  if (key < 0) {
    if (L)
      reply_msg(827);
    else
      dae_inform_printf("Daemon_Employs_DCE_Security:0\n");
  } else {
    if (L)
      reply_msg(826, key);
    else
      dae_inform_printf("Daemon_Employs_Security:%d\n", key);
  }
  // 9. Memory.
  int flags = 0;
  unsigned long text = 0, stat = 0, dyn = 0;
  pulsar_pin_mem_status(&flags, &text, &stat, &dyn);
  const long outstanding = memchunks.load();
  if (L) {
    const bool none = (flags & 7) == 0;
    reply_msg(836, none ? getmsg_pulsar_daemon(832) : "", (flags & 1) ? getmsg_pulsar_daemon(833) : "",
              (flags & 2) ? getmsg_pulsar_daemon(834) : "", (flags & 4) ? getmsg_pulsar_daemon(835) : "",
              static_cast<long>(text), static_cast<long>(stat), static_cast<long>(dyn), outstanding);
  } else {
    dae_inform_printf(
        "Pin_flags=%d\nText_segment_size=%d\nStatic_data_segment_size:%d\nDynamic_data_segment_size=%d\n"
        "Num_Outstanding_Malloc:%d\n",
        flags, static_cast<int>(text), static_cast<int>(stat), static_cast<int>(dyn), static_cast<int>(outstanding));
  }
  // 10. Resource use.
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    if (L)
      reply_msg(837, static_cast<long>(ru.ru_utime.tv_sec), static_cast<long>(ru.ru_stime.tv_sec),
                static_cast<long>(ru.ru_majflt), static_cast<long>(ru.ru_nswap));
    else
      dae_inform_printf("User_Time:%d\nSystem_Time:%d\nNum_Page_Faults:%d\nNum_Swapped_Out:%d\n",
                        static_cast<int>(ru.ru_utime.tv_sec), static_cast<int>(ru.ru_stime.tv_sec),
                        static_cast<int>(ru.ru_majflt), static_cast<int>(ru.ru_nswap));
  }
  // 11, 12. Refresh.
  const bool quiescent = d->connectivity && d->connectivity->is_in_quiescent_state();
  const bool refresh_grace = d->connectivity && d->connectivity->is_in_refresh_grace_period();
  // The list waiting to be applied (the configuration record holds the one in force).
  const int next_inst = static_cast<int>(d->refresh ? d->refresh->next_instance() : d->config.newInstance);
  if (L) {
    if (quiescent) {
      reply_msg(828);
      reply_msg(831, next_inst);
    }
    if (refresh_grace) reply_msg(829);
  } else {
    if (quiescent)
      dae_inform_printf("In_Refresh_Quies_Period:1,Next_Configuration_Instance:%d\n", next_inst);
    else
      dae_inform_printf("In_Refresh_Quies_Period:0\n");
    dae_inform_printf("In_Refresh_Grace_Period:%d\n", refresh_grace ? 1 : 0);
  }
  // 13. Simulated death.
  if (d->admin && d->admin->simulating_death()) {
    long period = 0, remaining = 0;
    d->admin->simulated_death_times(period, remaining);
    if (L)
      reply_msg(830, static_cast<int>(period), static_cast<int>(remaining));
    else
      dae_inform_printf("In_Simu_Down:1\nSimu_own_Period:%d\nSimu_Down_Remain:%d\n", static_cast<int>(period),
                        static_cast<int>(remaining));
  } else if (!L) {
    dae_inform_printf("In_Simu_Down:0\n");
  }
  // 14. Invalid messages.
  if (unsigned long invalid = e.invalid_messages()) {
    if (L)
      reply_msg(841, static_cast<long>(invalid));
    else
      dae_inform_printf("Invalid_Mesg:%d\n", static_cast<int>(invalid));
  }
  // 15. Nodes.
  reachability_lines(*d, L);
  dae_inform_flush();
}
