// The heartbeat client: the group daemon's one link to the topology daemon,
// through libhb_client only.
//
// PMInitialize connects at start-up (waiting as long as the topology daemon
// is not reachable, serving the controller meanwhile), subscribes to node
// membership and serves the library's descriptor from the dispatch loop;
// PMRun then takes one event per readable indication and routes it: node
// membership to the name server (PMNameServerCalls), adapter membership to
// the adapter-membership objects (pm_adapt_mbr.h), configuration updates to
// the configuration tables (pm_config_tables.h). The daemon ends (exit codes
// 1, 4, 16) when the topology daemon cannot be used; nothing here reconnects.
//
// Node numbers from the topology daemon are checked against the node-list
// capacity before use; an event whose members cannot be numbers of this
// system is traced and dropped. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "platform/hb_client/hb_client.h"

class PMAdaptMbr;

// Start-up; true when the topology daemon was told to simulate this node's death.
int PMInitialize(int simDeathAllowed);
// One event of the library.
void PMRun();

class PMSocket : public CohortTSocket {
 public:
  explicit PMSocket(int fd);
  void HandleInput() override;
};

int is_pulsar_node_membership_stable();
void set_pulsar_node_membership_stable(int stable);
// Still waiting for the topology daemon at start-up.
bool PMWaitingForPulsar();
// The topology daemon simulates this node's death and its end was not seen yet.
bool PMSimulatingDeath();
// The number of networks the topology daemon has configured.
int PMConfiguredNetworks();
// The topology subsystem's name in messages.
const char* PMHeartbeatName();

FFDCID* pulsar_get_ffdc_id(Hb_Group* group);
void pulsar_set_node_ffdc_id(unsigned short node, FFDCID* fid);
FFDCID* pulsar_get_node_ffdc_id(unsigned short node);
int check_pulsar_errno_and_need_coredump();
// Ends the daemon (exit 4) unless rc is Hb_Success.
void validate_pulsar_return_code(Hb_Rc rc, const char* callName);
const char* PMEventName(int event);

// The registry of adapter-membership objects: each stores itself when built
// and clears its slot when destroyed.
int PMStoreAdaptMbr(PMAdaptMbr* obj);
PMAdaptMbr* PMClearAdaptMbr(int index);
void PMExpandAdaptMbr(int numSlots);
// Every registered object evaluates the configuration again.
void PMDigestNewConfig();
int PMAdaptSlots();
PMAdaptMbr* PMAdaptMbrAt(int index);

// Forgets the module state (tests that start again in one process).
void PMResetForTests();
