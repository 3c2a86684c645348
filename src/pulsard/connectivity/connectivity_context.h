// What the parts of the connectivity layer share: the engine they work on, the
// services' hooks and callbacks, the log, the node connectivity table and the grace
// periods. Owned by the ConnectivityLayer; main thread only.
#pragma once

#include <sys/time.h>

#include "pulsard/connectivity/connectivity_log.h"
#include "pulsard/connectivity/connectivity_services.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/protocol_hooks.h"

class Hb_nct;
class GracePeriods;

struct ConnectivityContext {
  ConnectivityContext(ProtocolHooks* h, ConnectivityServices* s, ProtocolLog* l) : hooks(h), services(s), log(l) {}

  ProtocolEngine* engine = nullptr;
  ProtocolHooks* hooks;            // the services' hooks, never null
  ConnectivityServices* services;  // never null
  ConnectivityLog log;
  Hb_nct* nct = nullptr;           // null until the layer is configured
  GracePeriods* grace = nullptr;

  ProtocolEngine& e() { return *engine; }
  timeval now() { return engine->clock().monotonic_now(); }
  int my_node() const { return engine->settings().my_node_number; }
  int cur() const { return engine->current_offset(); }
  server_state& st(int offset) { return engine->state_for_update(offset); }
  // The node number of the adapter with id's address on the offset; -1 when none.
  int get_node_number(const GSid_t& id, int offset) { return engine->lookup_node_number(offset, id.w[0]); }
};
