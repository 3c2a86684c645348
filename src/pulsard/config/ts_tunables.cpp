#include "pulsard/config/ts_tunables.h"

const char* realm_name(realm r) {
  switch (r) {
    case realm::FELK: return "FELK";
    case realm::TELVO: return "TELVO";
    default: return "CLUSTER";
  }
}

void clear_ts_tunables(ts_tunables& t) {
  t.frequency = -1;
  t.sensitivity = -1;
  for (int i = 0; i < kMaxNetworks; ++i) {
    t.per_offset_frequency[i] = {-1, 0};
    t.per_offset_sensitivity[i] = -1;
  }
  t.fixed_priority = -1;
  t.log_length = -1;
  t.pinRequest = 0;
  t.enable_ipat = -1;
  t.telvo_version = -1;
}

int pulsar_sched_chk_fixed_prio_val(int value) { return value < 1 ? -1 : value > 80 ? 1 : 0; }

void pulsar_sched_get_fixed_prio(int* dflt, int* min, int* max) {
  if (dflt) *dflt = 30;
  if (min) *min = 1;
  if (max) *max = 80;
}
