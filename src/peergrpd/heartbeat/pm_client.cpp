// The heartbeat client's start-up, its event loop body, and its small services.
#include "peergrpd/heartbeat/pm_client.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/daemon/signal_handling.h"
#include "peergrpd/heartbeat/pm_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_client_notices.h"
#include "peergrpd/heartbeat/pm_config_tables.h"
#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/heartbeat/pm_key_gate.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Used only in messages; PMInitialize picks the name before its first trace line.
const char* heartbeatName = "pulsar";
Hb_Subscription_Group pmSubscriptionGroup;
int pmSocketFd = -1;
PMSocket* pmSocket = nullptr;
int pmConfiguredNetworks = 0;
// A null entry is a free slot. An object's index is its handle for PMClearAdaptMbr, so entries are
// not moved to close gaps.
std::vector<PMAdaptMbr*> pmAdaptMbrArray;
// Number of filled slots. PMStoreAdaptMbr takes a count equal to the array's size to mean full, so
// each store and clear must keep it in step.
int pmAdaptEntries = 0;
bool waitingForPulsar = true;
bool simulatingDeath = false;
// Set by the first Hb_New_Group that gets through; until then joins and deaths are not delivered
// to the name server.
bool obtainedNewPMGroup = false;
bool pulsar_nodembrship_stable = false;
// The last failure id read from the library. pulsar_get_ffdc_id hands out a pointer to this one
// object, so a later event overwrites what an earlier caller holds.
FFDCID last_ts_fid;
// Indexed by node number and grown on demand by pulsar_set_node_ffdc_id.
std::vector<FFDCID> hb_node_ffdc_holder;

PMNameServerCalls gNameServer;

// Seconds between tries while the topology daemon cannot be reached.
constexpr int kWaitSeconds = 3;

TraceLabel tsLabel() { return TraceLabel(GS_TS_RETCODE_ER, IsEmpty(&last_ts_fid) ? nullptr : &last_ts_fid); }

// Waits `seconds`, serving controller requests as they come and the signals
// that arrive (a stop must not wait for the topology daemon).
void serveControllerFor(int seconds) {
  const int totalMs = seconds * 1000;
  // Waits in steps of at most 200 ms, so a stop or a signal is noticed soon: 3 seconds make 15
  // steps. Whole steps are counted, even when poll returns early because of input.
  for (int waited = 0; waited < totalMs && !OPCTLSocket::StopConditionSet();) {
    int step = totalMs - waited < 200 ? totalMs - waited : 200;
    // Read again on each pass, so a controller socket that appears or goes away during the wait is
    // noticed. Without one the step is slept through.
    int fd = OPCTLSocket::theOPCTLSocketFd.load();
    OPCTLSocket* sock = OPCTLSocket::theOPCTLSocket.load();
    if (fd >= 0 && sock) {
      pollfd p{fd, POLLIN, 0};
      int rc = poll(&p, 1, step);
      if (rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) sock->HandleInput();
    } else {
      usleep(static_cast<useconds_t>(step) * 1000);
    }
    waited += step;
    DispatchControl::SetGlobalTime();
    ServePendingSignals();
  }
}

// The next minute count at which the wait is logged: 3, 30, 90, 180, 300, 420, then every 120.
int nextLogTime(int current) {
  switch (current) {
    case 3:
      return 30;
    case 30:
      return 90;
    case 90:
      return 180;
    case 180:
      return 300;
    // 300 needs no case of its own, since 300 + 120 gives 420, and from there on the step stays
    // 120.
    default:
      return current + 120;
  }
}

[[noreturn]] void diedExit(int hbErrno) {
  GS_TRACE(TRACE_ERROR) << tsLabel() << heartbeatName << " subsystem died with hb_errno = " << hbErrno << ", "
                        << "peergrpd" << " will also exit." << endl;
  // The failure data goes out and the mark file is made before the exit, as nothing runs
  // afterwards. PMInitialize reads the mark file at the next start to decide about a simulated
  // death.
  peergrp_send_ffdc_and_wait(1, 100000);
  Make_MarkFile_To_Die();
  exitTheDaemon(kExitOnTopologyServicesDied);
}

// Handles an event in three stages. During a simulated death everything but a stable Hb_New_Group
// is dropped; then the first Hb_New_Group is delivered as gkUP; after that joins, deaths and new
// groups map to gkUP, gkDOWN and gkNewGroup. PMKeyGate::Deliver takes the result.
void handleNodeEvent(int event, Hb_Group& group) {
  if (simulatingDeath) {
    if (event != Hb_New_Group) {
      GS_TRACE(TRACE_FYI) << "PMClient received and is ignoring node subscription event [" << PMEventName(event)
                          << "] from heartbeat while simulating death." << endl;
      return;
    }
    Hb_Group_Status status = Hb_Group_Unstable;
    validate_pulsar_return_code(hb_get_group_status(&group, &status), "hb_get_group_status()");
    GS_TRACE(TRACE_FYI) << "PMClient received event [" << PMEventName(event) << "] from heartbeat with status ["
                        << (status == Hb_Group_Stable ? "Stable" : "Unstable") << "]" << endl;
    // An unstable group leaves simulatingDeath set, so the wait goes on until a later Hb_New_Group
    // is stable.
    if (status != Hb_Group_Stable) return;
    // The event that ends the simulation is not used up here. It falls through to the code below,
    // which delivers its members like those of any other group.
    simulatingDeath = false;
    set_pulsar_node_membership_stable(1);
    if (gDomainInfo.IsDomainCLUSTER()) {
      GS_TRACE(TRACE_FYI) << "Finished simulating death.   Do NOT open up supplicant socket  until DomainEstablished."
                          << endl;
    } else {
      GS_TRACE(TRACE_FYI) << "Finished simulating death.  Open up supplicant socket." << endl;
      if (auto open = GetDaemonLayerHooks().prepareForSupplicants) open();
    }
  } else {
    GS_TRACE(TRACE_DEBUG) << "PMClient received node subscription event [" << PMEventName(event)
                          << "] from heartbeat." << endl;
  }
  // Stays null for Hb_New_Group, which brings no failure id; the members then get null below.
  FFDCID* id = nullptr;
  if (event == Hb_Join || event == Hb_Death) {
    id = pulsar_get_ffdc_id(&group);
    char text[FFDCID::kLength + 1];
    if (id) GS_TRACE(TRACE_FYI) << "PULSAR sent a FFDC = [" << id->text(text) << endl;
  }
  PMNodeList list(PMNodeList::kCapacity);
  Hb_Node_Number node = 0;
  for (Hb_Rc rc = hb_get_first_node(&group, &node); rc == Hb_Success; rc = hb_get_next_node(&group, &node)) {
    // A negative number goes in as the largest, so the list's own check
    // stops on it rather than taking the node it would wrap round to.
    list.setNode(node < 0 ? 0xFFFF : static_cast<unsigned short>(node));
  }
  // Done before the checks below, so the ids are recorded even for an event that is not delivered.
  for (unsigned short n : list.Members()) pulsar_set_node_ffdc_id(n, id);
  // The name server's first list must be a whole group, not a single change. Its members are all
  // news, hence gkUP here, where later groups go out as gkNewGroup.
  if (!obtainedNewPMGroup) {
    if (event != Hb_New_Group) {
      GS_TRACE(TRACE_FYI) << "Got " << event << ", not Hb_New_Group." << endl;
      return;
    }
    Hb_Group_Status status = Hb_Group_Unstable;
    validate_pulsar_return_code(hb_get_group_status(&group, &status), "hb_get_group_status()");
    // Only a stable status changes the flag; an unstable group leaves it as it was.
    if (status == Hb_Group_Stable) set_pulsar_node_membership_stable(1);
    obtainedNewPMGroup = true;
    PMKeyGate::Deliver(list, gkUP);
    return;
  }
  EPMEvents e;
  switch (event) {
    case Hb_Join:
      e = gkUP;
      break;
    case Hb_Death:
      e = gkDOWN;
      break;
    case Hb_New_Group: {
      Hb_Group_Status status = Hb_Group_Unstable;
      validate_pulsar_return_code(hb_get_group_status(&group, &status), "hb_get_group_status()");
      if (status == Hb_Group_Stable) set_pulsar_node_membership_stable(1);
      e = gkNewGroup;
      break;
    }
    default:
      GS_TRACE(TRACE_ERROR) << "Got " << event << ", not Hb_Join or Hb_Death or Hb_New_Group." << endl;
      return;
  }
  PMKeyGate::Deliver(list, e);
}

}  // namespace

void PMRegisterNameServerCalls(const PMNameServerCalls& calls) { gNameServer = calls; }
const PMNameServerCalls& PMNameServer() { return gNameServer; }

int is_pulsar_node_membership_stable() { return pulsar_nodembrship_stable ? 1 : 0; }

void set_pulsar_node_membership_stable(int stable) {
  pulsar_nodembrship_stable = stable != 0;
  GS_TRACE(TRACE_FYI) << "PULSAR Node membership becomes " << (stable ? "STABLE" : "UNSTABLE") << endl;
}

bool PMWaitingForPulsar() { return waitingForPulsar; }
bool PMSimulatingDeath() { return simulatingDeath; }
int PMConfiguredNetworks() { return pmConfiguredNetworks; }
const char* PMHeartbeatName() { return heartbeatName; }

// With a group, asks the library for its id and saves it; a failed call returns null and keeps the
// id saved before. With a null group, returns the last saved id, or null when there is none. The
// pointer is to shared storage: copy the id if it must outlast the next event.
FFDCID* pulsar_get_ffdc_id(Hb_Group* group) {
  if (group) {
    Hb_FFDC_Id id{};
    if (hb_get_FFDC_id(group, &id) != Hb_Success) return nullptr;
    last_ts_fid.set(id);
    return &last_ts_fid;
  }
  return IsEmpty(&last_ts_fid) ? nullptr : &last_ts_fid;
}

void pulsar_set_node_ffdc_id(unsigned short node, FFDCID* fid) {
  // Numbers from 0x8000 up are ignored, which bounds how far the table can grow.
  if (node & 0x8000) return;
  if (TRACEABLE(TRACE_DEBUG)) {
    char text[FFDCID::kLength + 1] = {};
    GS_TRACE(TRACE_DEBUG) << "Save PULSAR FFDC. Node=" << node << " FFDCID=[" << (fid ? fid->text(text) : "") << "]"
                          << endl;
  }
  // Grows to a multiple of 8 above the node number: node 3 gives 8 slots, node 7 gives 16, node 10
  // gives 16. Growing can move the entries, so a pointer from pulsar_get_node_ffdc_id must not be
  // kept across this call.
  if (node >= hb_node_ffdc_holder.size()) hb_node_ffdc_holder.resize((node + 1u) / 8u * 8u + 8u);
  hb_node_ffdc_holder[node].set(fid);
}

// Null means the number is out of range for the table. A non-null result may still be an empty id,
// because growing for one node also creates slots for its neighbours.
FFDCID* pulsar_get_node_ffdc_id(unsigned short node) {
  if ((node & 0x8000) || node >= hb_node_ffdc_holder.size()) return nullptr;
  return &hb_node_ffdc_holder[node];
}

// Gives 0 when the library reports that the topology daemon died, and 1 for any other error.
int check_pulsar_errno_and_need_coredump() { return hb_get_errno() == HB_EDIED ? 0 : 1; }

void validate_pulsar_return_code(Hb_Rc rc, const char* callName) {
  if (rc == Hb_Success) return;
  // The error number is read before anything else can call the library. A dead topology daemon
  // goes through diedExit, which also makes the mark file; other errors leave with the same exit
  // code but without it.
  int e = hb_get_errno();
  if (e == HB_EDIED) diedExit(e);
  GS_TRACE(TRACE_ERROR) << tsLabel() << callName << "failed with hb_errno = " << e << endl;
  exitTheDaemon(kExitOnTopologyServicesDied);
}

const char* PMEventName(int event) {
  switch (event) {
    case Hb_Death:
      return "Hb_Death";
    case Hb_Join:
      return "Hb_Join";
    case Hb_New_Group:
      return "Hb_New_Group";
    default:
      GS_TRACE(TRACE_FYI) << "Unknown hearbeat event [" << event << "]." << endl;
      return "Unknown heartbeat event??";
  }
}

// Runs in a fixed order: reach the topology daemon, check the node number, settle the simulated
// death, subscribe, put the descriptor into a socket object, then load the tables. Most failures
// on the way end the daemon. The simulation comes before hb_subscribe so that simulatingDeath is
// already right when the first node event arrives.
int PMInitialize(int simDeathAllowed) {
  heartbeatName = gDomainInfo.IsDomainTELVOX() ? "pulsarsvcs" : "pulsar";
  Hb_Node_Number myNode = -1;
  int sleepCnt = 0;
  int logTime = 3;
  while (hb_get_my_node_number(&myNode) != Hb_Success) {
    int e = hb_get_errno();
    // Only an unreachable daemon is worth another try; any other error ends this daemon at once.
    if (e != HB_ENOTREACHABLE) {
      GS_TRACE(TRACE_ERROR) << tsLabel() << "Fatal failure connecting to " << heartbeatName << " subsystem, hb_errno["
                            << e << "]" << endl;
      peergrp_send_ffdc_and_wait(1, 100000);
      exitTheDaemon(kExitOnTopologyServicesNotUp);
    }
    // With 3 seconds a try, 60 tries make 3 minutes. Tries 60 to 79 all give 3, but logTime has
    // moved on to 30 after the first of them, so each mark is logged once.
    int minutes = sleepCnt * kWaitSeconds / 60;
    if (sleepCnt != 0 && minutes == logTime) {
      GS_TRACE(TRACE_WARNING) << "No heartbeat connection for [" << minutes << "] minute"
                              << (minutes == 1 ? "." : "s.") << "  Please check " << heartbeatName << " subsystem."
                              << endl;
      logTime = nextLogTime(logTime);
    }
    serveControllerFor(kWaitSeconds);
    ++sleepCnt;
    // Checked right after the wait, which a stop request cuts short, so that no further connection
    // attempt is made.
    if (OPCTLSocket::StopConditionSet()) {
      GS_TRACE(TRACE_FYI) << "OPCTL has told us to stop.  Exiting now." << endl;
      Make_MarkFile_To_Die();
      exitTheDaemon(kExitOK);
    }
  }
  waitingForPulsar = false;
  if (myNode != static_cast<Hb_Node_Number>(gMyNodeId.nodeNum)) {
    GS_TRACE(TRACE_ERROR) << tsLabel() << "Node number [" << gMyNodeId.nodeNum << "] is inconsistent from "
                          << "PULSAR's node number [" << myNode << "]" << endl;
    exitTheDaemon(kExitOnBadArgs);
  }
  EMarkEvent lastEvent = kMarkNoEvent;
  EMarkState lastState = kMarkPeon;
  int downSecs = 0;
  // Without a mark file there was no earlier run to simulate the death of. With one, the down time
  // counts only if the last event was kMarkDiedEvent and the time is not negative; otherwise 0
  // seconds is passed, and the simulation is still allowed.
  if (!Read_MarkFile(&lastEvent, &lastState, &downSecs)) {
    GS_TRACE(TRACE_FYI) << "No mark file exists." << endl;
    downSecs = 0;
    simDeathAllowed = 0;
  } else if (lastEvent != kMarkDiedEvent || downSecs < 0) {
    downSecs = 0;
  }
  int configured = 0;
  hb_get_number_of_configured_nodes(&configured);
  if (simDeathAllowed && configured > 1) {
    GS_TRACE(TRACE_FYI) << "Telling " << heartbeatName << " to simulate its own death." << " I was down for "
                        << downSecs << " seconds." << endl;
    hb_simulate_death(downSecs);
    // Stays unstable until handleNodeEvent sees a stable Hb_New_Group.
    set_pulsar_node_membership_stable(0);
    simulatingDeath = true;
  } else {
    GS_TRACE(TRACE_FYI) << "Telling " << heartbeatName << " NOT to simulate its own death."
                        << " (number_of_configured_nodes=" << configured << ")." << endl;
    // The library is told in both cases; -1 stands for no simulation.
    hb_simulate_death(-1);
    simulatingDeath = false;
  }
  validate_pulsar_return_code(hb_add_all_nodes_to_subscription_group(&pmSubscriptionGroup),
                              "hb_add_allnodes_to_subscription_group()");
  // The name given here comes back with each event, and PMRun routes by it, so the two strings
  // must match. The same holds for the second subscription below.
  validate_pulsar_return_code(hb_subscribe("peergrpd_pm_client", &pmSubscriptionGroup, 7), "hb_subscribe()");
  if (gDomainInfo.IsDomainCLUSTER() && gDomainInfo.IsDomainMgrEnv()) {
    // The group object is used again for the second subscription, so the nodes added above are
    // taken out first.
    validate_pulsar_return_code(hb_empty_subscription_group(&pmSubscriptionGroup), "hb_empty_subscription_group()");
    validate_pulsar_return_code(hb_subscribe("peergrpd_pm_instance", &pmSubscriptionGroup, Hb_Diff_Inst_Num_Event),
                                "hb_subscribe()");
  }
  validate_pulsar_return_code(hb_get_socket_descriptor(&pmSocketFd), "hb_get_socket_descriptor()");
  pmSocket = new PMSocket(pmSocketFd);
  HA_ASSERT(pmSocket != NULL);
  // Not fatal, unlike the calls above: the count falls back to 0, the array starts empty, and
  // PMStoreAdaptMbr grows it when the first object arrives.
  if (hb_get_number_of_configured_networks(&pmConfiguredNetworks) != Hb_Success) {
    GS_TRACE(TRACE_FYI) << "hb_get_number_of_configured_networks() failed: " << " hb_errno[" << hb_get_errno() << "]"
                        << endl;
    pmConfiguredNetworks = 0;
  }
  pmAdaptMbrArray.assign(static_cast<std::size_t>(pmConfiguredNetworks > 0 ? pmConfiguredNetworks : 0), nullptr);
  pmAdaptEntries = 0;
  // Loads the node list now, so that a later update has something to compare with. Otherwise the
  // first update would count as a change whatever it held.
  if (gCodeLevel.GetCodeLevel() > 14) PMGetConfiguredNodes();
  PMGetNodeAndAdapterInfo();
  return simulatingDeath ? 1 : 0;
}

PMSocket::PMSocket(int fd) : CohortTSocket(fd) {}

void PMSocket::HandleInput() { PMRun(); }

void PMRun() {
  int event = 0;
  char name[32] = {};
  // One object serves all events, so a handler must not keep the pointer beyond its call.
  static Hb_Group group;
  Hb_Seq_Num seq = 0;
  // Any failure here ends the daemon; the error number only decides which message is traced.
  if (hb_get_event_message(0, &event, name, &group, &seq) != Hb_Success) {
    int e = hb_get_errno();
    if (e == HB_EDIED) {
      GS_TRACE(TRACE_ERROR) << tsLabel() << heartbeatName << " subsystem died with hb_errno = " << e << ", "
                            << "peergrpd" << " will also exit." << endl;
    } else {
      GS_TRACE(TRACE_ERROR) << tsLabel() << heartbeatName << " connection has a problem with " << " hb_errno = " << e
                            << endl;
    }
    peergrp_send_ffdc_and_wait(1, 100000);
    Make_MarkFile_To_Die();
    exitTheDaemon(kExitOnTopologyServicesDied);
  }
  // Answered before the event is routed, so none of the early returns below can skip it.
  if (seq != 0) {
    if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "PULSAR eventSequence " << seq << " is received" << endl;
    hb_client_heartbeat(seq);
  }
  // The comparisons below need a terminated string even if the library fills the whole buffer.
  name[sizeof name - 1] = '\0';
  if (std::strcmp(name, "Hb_FFDC_Group") == 0) {
    char text[FFDCID::kLength + 1];
    if (FFDCID* id = pulsar_get_ffdc_id(&group))
      GS_TRACE(TRACE_FYI) << " PULSAR daemon sent a FFDC ID = [" << id->text(text) << endl;
    return;
  }
  if (std::strcmp(name, "peergrpd_pm_instance") == 0) {
    Hb_Diff_Instance_Info info{};
    if (hb_get_different_instance_sender(&group, &info) != Hb_Success) {
      GS_TRACE(TRACE_FYI) << "Erroro" << hb_get_errno() << " in hb_get_different_instance_sender" << endl;
      return;
    }
    if (gDomainInfo.IsDomainMergeDelegated()) {
      if (auto tell = PMClientLayer().TellDomainMasterForDifferentInstance)
        tell(info.addr, static_cast<unsigned int>(info.machinesInst));
    }
    return;
  }
  if (std::strcmp(name, "Hb_Config_Group") == 0) {
    GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "New " << heartbeatName << "  configuration message [" << "Hb_Config_Group"
                                        << "] arrived!" << endl;
    int networks = 0;
    // On failure the old count stays, yet the objects below still evaluate the configuration
    // again.
    if (hb_get_number_of_configured_networks(&networks) != Hb_Success) {
      GS_TRACE(TRACE_WARNING) << tsLabel() << "hb_get_number_of_configured_networks() after new config failed: "
                              << " hb_errno[" << hb_get_errno() << "] - change nothing" << endl;
      peergrp_clear_ffdc_if_exist();
    } else if (networks != pmConfiguredNetworks) {
      GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "Had [" << pmConfiguredNetworks << "] configured networks, now have ["
                                          << networks << "]" << endl;
      pmConfiguredNetworks = networks;
    }
    // Comes after the count is updated, so an object that calls PMConfiguredNetworks during its
    // evaluation gets the new number.
    PMDigestNewConfig();
    // The tables are read again and sent to clients only for an update; the objects above are told
    // on every configuration event.
    if (event == Hb_Config_Update) {
      if (gCodeLevel.GetCodeLevel() > 14) PMSendConfiguredNodeList();
      PMGetNewNodeAdapterInfoAndSend();
    }
    return;
  }
  if (std::strcmp(name, "peergrpd_pm_client") == 0) {
    handleNodeEvent(event, group);
    return;
  }
  bool handled = false;
  // Any name not matched above is offered to each object. The first that knows it handles it, and
  // after that only adapter-specific ones do: if two plain objects and then a specific one match,
  // the first and third get the event. Slots are read by index on each pass, so a handler may
  // store or clear objects without breaking the walk.
  for (std::size_t i = 0; i < pmAdaptMbrArray.size(); ++i) {
    PMAdaptMbr* obj = pmAdaptMbrArray[i];
    if (!obj) continue;
    int index = obj->MyEvent(name);
    if (index < 0) continue;
    if (handled && !obj->IsAdapterSpecific()) continue;
    handled = true;
    obj->HandleEvent(event, &group, index);
  }
  if (!handled) GS_TRACE(TRACE_ERROR) << "Heartbeat event for non-existent group [" << name << "]." << endl;
}

// Returns the slot index, which the object needs for clearing itself. The lowest free slot is
// taken, so an index can be used again after a clear.
int PMStoreAdaptMbr(PMAdaptMbr* obj) {
  // Grows by 8 when full: 0 slots become 8, and 8 filled slots become 16. Afterwards the search
  // below must find a free one.
  if (pmAdaptEntries == static_cast<int>(pmAdaptMbrArray.size())) {
    GS_TRACE(TRACE_FYI) << "Expand pmAdaptMbrArray from [" << pmAdaptMbrArray.size() << "] to ["
                        << (pmAdaptEntries + 8) << "]" << endl;
    PMExpandAdaptMbr(pmAdaptEntries + 8);
  }
  for (std::size_t i = 0; i < pmAdaptMbrArray.size(); ++i) {
    if (pmAdaptMbrArray[i]) continue;
    pmAdaptMbrArray[i] = obj;
    ++pmAdaptEntries;
    return static_cast<int>(i);
  }
  HA_NOT_REACHED("no free pmAdaptMbrArray slot");
}

// Takes the object out without deleting it and returns it, or null if the slot was already empty.
// The count drops only for a filled slot, so clearing twice does no harm to it.
PMAdaptMbr* PMClearAdaptMbr(int index) {
  if (index < 0 || index >= static_cast<int>(pmAdaptMbrArray.size())) {
    GS_TRACE(TRACE_ERROR) << "Bad index [" << index << "] clearing PMAdaptMbr array!" << endl;
    HA_ASSERT(index >= 0 && index < static_cast<int>(pmAdaptMbrArray.size()));
  }
  PMAdaptMbr* was = pmAdaptMbrArray[static_cast<std::size_t>(index)];
  if (was) {
    pmAdaptMbrArray[static_cast<std::size_t>(index)] = nullptr;
    --pmAdaptEntries;
  } else {
    GS_TRACE(TRACE_FYI) << "Found NULL pmAdaptMbr pointer in pmAdaptMbrArray slot [" << index << "]" << endl;
  }
  return was;
}

// Only grows; a smaller number is ignored, so indexes already handed out stay valid.
void PMExpandAdaptMbr(int numSlots) {
  if (numSlots > static_cast<int>(pmAdaptMbrArray.size())) pmAdaptMbrArray.resize(static_cast<std::size_t>(numSlots), nullptr);
}

void PMDigestNewConfig() {
  for (std::size_t i = 0; i < pmAdaptMbrArray.size(); ++i)
    if (PMAdaptMbr* obj = pmAdaptMbrArray[i]) obj->ReEvaluateConfiguration();
}

// Counts free slots too, so a caller that walks up to this number must expect null from
// PMAdaptMbrAt.
int PMAdaptSlots() { return static_cast<int>(pmAdaptMbrArray.size()); }
PMAdaptMbr* PMAdaptMbrAt(int index) {
  if (index < 0 || index >= static_cast<int>(pmAdaptMbrArray.size())) return nullptr;
  return pmAdaptMbrArray[static_cast<std::size_t>(index)];
}

void PMResetForTests() {
  delete pmSocket;
  pmSocket = nullptr;
  pmSocketFd = -1;
  pmConfiguredNetworks = 0;
  // Forgets the objects without deleting them. The registered name server calls also survive the
  // reset.
  pmAdaptMbrArray.clear();
  pmAdaptEntries = 0;
  waitingForPulsar = true;
  simulatingDeath = false;
  obtainedNewPMGroup = false;
  pulsar_nodembrship_stable = false;
  last_ts_fid.clear();
  hb_node_ffdc_holder.clear();
  pmSubscriptionGroup = Hb_Subscription_Group{};
}
