// The status report the controller's long status request shows: the subsystem, every
// watched network with its adapter group, heartbeat settings and module statistics,
// the dead man switch, the configuration, memory and resource use.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dae/dae.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/message_catalog.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/protocol/intervals.h"
#include "pulsard/services/controller_link.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/util/counted_alloc.h"

namespace {

std::string dotted(std::uint32_t a) {
  in_addr x;
  x.s_addr = a;
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &x, buf, sizeof buf);
  return buf;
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

}  // namespace

void opctl_status(bool long_form) {
  pulsar_daemon* d = the_daemon();
  const pulsar_log_context& ctx = pulsar_log_ctx();
  const char* subsys = controller_subsystem_name();
  int pid = static_cast<int>(::getpid());
  if (long_form)
    reply_msg(814, subsys, ctx.group_name.c_str(), pid);
  else
    dae_inform_printf("Subsystem:%s\nGroup:%s\nPID:%d\nStatus:active\n", subsys, ctx.group_name.c_str(), pid);
  dae_inform_flush();
  if (d == nullptr || !d->engine) return;
  ProtocolEngine& e = *d->engine;
  if (long_form) reply_msg(815);
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = e.state(o);
    if (!s.in_use || !e.adapter_is_controlled(o)) continue;
    const char* net = d->config.netname[o];
    int defd = s.all_nodes.last_node + 2;
    int mbrs = s.my_group.last_id + 1;
    std::string iface(s.myself.type, strnlen(s.myself.type, sizeof s.myself.type));
    if (iface.empty()) iface = "...";
    if (!e.adapter_is_enabled(o)) {
      std::string a = dotted(s.myself.address);
      if (long_form) {
        dae_inform_printf("%-14.14s [%2d] %4d %4d  %c %-15.15s\n", net, o, defd, mbrs, 'D', a.c_str());
        dae_inform_printf("%-14.14s [%2d] %-12.12s\n", "", o, iface.c_str());
      } else {
        dae_inform_printf(
            "Network_Name:%s,Indx:%d\nNetwork_Name:%s,Nodes_Defined:%d\nNetwork_Name:%s,Nodes_In_Group:%d\n"
            "Network_Name:%s,St:%c\nNetwork_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Interface_Name:%s\n",
            net, o, net, defd, net, mbrs, net, 'D', net, a.c_str(), net, iface.c_str());
      }
    } else {
      char st = s.my_gstatus == Hb_Group_Stable ? 'S' : 'U';
      std::string id = dotted(s.my_id.w[0]), gid = dotted(s.my_gid.w[0]);
      if (long_form) {
        dae_inform_printf("%-14.14s [%2d] %4d %4d  %c %-15.15s %-15.15s\n", net, o, defd, mbrs, st, id.c_str(),
                          gid.c_str());
        if (s.my_id.w[0] != s.myself.defined)
          dae_inform_printf("%-14.14s [%2d]             (%-15.15s)\n", "", o, dotted(s.myself.defined).c_str());
        dae_inform_printf("%-14.14s [%2d] %-12.12s %#8.8x      %#8.8x\n", "", o, iface.c_str(), s.my_id.w[1],
                          s.my_gid.w[1]);
      } else {
        dae_inform_printf(
            "Network_Name:%s,Indx:%d\nNetwork_Name:%s,Defd:%d\nNetwork_Name:%s,Mbrs:%d\nNetwork_Name:%s,St:%c\n"
            "Network_Name:%s,Adapter_ID_Addr:%s\nNetwork_Name:%s,Adapter_ID_Inst:%#8.8x\n"
            "Network_Name:%s,Group_ID_Addr:%s\nNetwork_Name:%s,Group_ID_Inst:%#8.8x\n",
            net, o, net, defd, net, mbrs, net, st, net, id.c_str(), net, s.my_id.w[1], net, gid.c_str(), net,
            s.my_gid.w[1]);
        if (s.my_id.w[0] != s.myself.defined)
          dae_inform_printf("Network_Name:%s,Adapter_IP_defined:%s\n", net, dotted(s.myself.defined).c_str());
        dae_inform_printf("Network_Name:%s,Interface_Name:%s\n", net, iface.c_str());
      }
      if (long_form) {
        // Members of the adapter group, leader last.
        for (int i = 0; i <= s.my_group.last_id; ++i)
          dae_inform_printf("      Member %d: %s\n", i, dotted(s.my_group.id[i].w[0]).c_str());
      }
    }
    int sec = static_cast<int>(s.Thbeat_send_interval.tv_sec), ms = static_cast<int>(s.Thbeat_send_interval.tv_usec / 1000);
    if (long_form)
      reply_msg(918, sec, ms, s.FIBRILLATE);
    else
      dae_inform_printf("Network_Name:%s,HB_Interval:%d.%03d\nNetwork_Name:%s,Sensitivity:%d\n", net, sec, ms, net,
                        s.FIBRILLATE);
    if (NIM_control* c = find_open_nim_control_by_address(s.myself.address)) {
      const nim_statistics_t& t = c->get_statistics();
      auto ll = [](std::uint64_t v) { return static_cast<long long>(v); };
      if (long_form) {
        reply_msg(817, ll(t.missed_hbs_total), ll(t.missed_hbs_current));
        reply_msg(843, ll(t.packets_sent), ll(t.icmp_packets_sent), ll(t.send_errors), ll(t.no_mbuf_send_errors));
        reply_msg(844, ll(t.packets_rcvd), ll(t.icmp_packets_rcvd), ll(t.dropped));
        reply_msg(845, static_cast<long>(c->get_nim_pid()));
      } else {
        dae_inform_printf("Network_Name:%s. Missed_hbs_total: %lld\nNetwork_Name:%s. Missed_hbs_curr: %lld\n", net,
                          ll(t.missed_hbs_total), net, ll(t.missed_hbs_current));
        dae_inform_printf("Network_Name:%s. PID:%d\n", net, static_cast<int>(c->get_nim_pid()));
      }
    }
  }
  if (dms_engaged.load()) {
    std::vector<const offset_timing*> configured;
    for (int o = 0; o < kMaxOffsets; ++o)
      if (e.state(o).in_use) configured.push_back(&e.state(o));
    daemonwide_timing dw{};
    init_daemonwide_time_intervals(dw, d->startup.FIBRILLATE);
    adjust_daemonwide_time_intervals(dw, configured, d->startup.FIBRILLATE, 0);
    long reset = static_cast<long>(dw.TdmsResetInterval.tv_sec), trip = static_cast<long>(dw.TdmsExpireInterval.tv_sec);
    if (long_form)
      reply_msg(822, reset, trip);
    else
      dae_inform_printf("DMS_Enable:1\nDMS_reset_interval:%ld\nDMS_trip_interval:%ld\n", reset, trip);
  } else if (!long_form) {
    dae_inform_printf("DMS_Enable:0\n");
  }
  int frequency = d->config.tunables.frequency > 0 ? d->config.tunables.frequency : 1;
  int sensitivity = d->config.tunables.sensitivity > 0 ? d->config.tunables.sensitivity : d->startup.FIBRILLATE;
  unsigned long inst = d->config.newInstance;
  if (long_form) {
    reply_msg(823, static_cast<int>(inst));
    reply_msg(824, frequency, sensitivity);
    reply_msg(836, getmsg_pulsar_daemon(832), "", "", "", 0L, 0L, 0L, static_cast<long>(memchunks.load()));
  } else {
    dae_inform_printf("Configuration_Instance:%d\nDefault_HB_Interval:%d\nDefault_Sensitivity:%d\n",
                      static_cast<int>(inst), frequency, sensitivity);
    dae_inform_printf("Num_Outstanding_Malloc:%d\n", static_cast<int>(memchunks.load()));
  }
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) {
    if (long_form)
      reply_msg(837, static_cast<long>(ru.ru_utime.tv_sec), static_cast<long>(ru.ru_stime.tv_sec),
                static_cast<long>(ru.ru_majflt), static_cast<long>(ru.ru_nswap));
    else
      dae_inform_printf("User_Time:%d\nSystem_Time:%d\nNum_Page_Faults:%d\nNum_Swapped_Out:%d\n",
                        static_cast<int>(ru.ru_utime.tv_sec), static_cast<int>(ru.ru_stime.tv_sec),
                        static_cast<int>(ru.ru_majflt), static_cast<int>(ru.ru_nswap));
  }
  dae_inform_flush();
}
