#include "peergrpd/runtime/sched_pri.h"

#include <sched.h>

int get_sched_pri(int pid) {
  sched_param p {};
  if (sched_getparam(pid, &p) != 0) return -1;
  return p.sched_priority;
}

int set_sched_pri(int pid, int pri, int policy) {
  sched_param p {};
  if (pri > 0) {
    p.sched_priority = pri;
    return sched_setscheduler(pid, policy, &p);
  }
  p.sched_priority = 0;
  return sched_setscheduler(pid, SCHED_OTHER, &p);
}
