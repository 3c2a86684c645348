/*
 * Zeroes and copies the traffic counters one atomic at a time, without a common lock. A count made
 * by another thread during either call may or may not be included, so a snapshot is not the
 * picture of a single instant.
 */
#include "netmon/runtime/nim_statistics_counters.h"
#include <initializer_list>

void nim_statistics_counters::zero() {
  for (auto* c : {&packets_sent, &icmp_packets_sent, &packets_rcvd, &icmp_packets_rcvd, &send_errors,
                  &no_mbuf_send_errors, &dropped, &missed_hbs_current, &missed_hbs_total})
    c->store(0);
}

nim_statistics_t nim_statistics_counters::snapshot() const {
  nim_statistics_t s{};
  s.packets_sent = packets_sent.load();
  s.icmp_packets_sent = icmp_packets_sent.load();
  s.packets_rcvd = packets_rcvd.load();
  s.icmp_packets_rcvd = icmp_packets_rcvd.load();
  s.send_errors = send_errors.load();
  s.no_mbuf_send_errors = no_mbuf_send_errors.load();
  s.dropped = dropped.load();
  s.missed_hbs_current = missed_hbs_current.load();
  s.missed_hbs_total = missed_hbs_total.load();
  return s;
}
