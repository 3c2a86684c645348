// An adapter-membership group's adapter events: the translation of each
// subscription's new-group, join and death events into the group's
// membership calls, and the adapters' instance numbers.
#include "peergrpd/heartbeat/pm_adapt_mbr.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_ip_addr.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Turns one topology-daemon event into calls on the adapter group. HandleEvent checks the
// subscription index, holds everything back until that subscription's first new-group event, then
// has collect walk the event's adapters, filter them and number them through GetInstanceNumber.
// The result travels in a Collected, whose vectors run in parallel: joins go to the group one
// adapter at a time through handOverJoins, deaths in a single AdaptersFailed call. Instance
// numbers come from the interface name or, when the group wants aliases, from the nodeHash table.
TraceLabel tsLabel() { return TraceLabel(GS_TS_RETCODE_ER, pulsar_get_ffdc_id(nullptr)); }

// Stands for the lack of an instance number. collect drops an adapter on this value, so it cannot
// double as a real instance.
constexpr std::uint16_t kNoInstance = 0xFFFF;

}  // namespace

// Updates the table through Insert or Delete and is no plain lookup, so it should run once per
// adapter and event. The key is the pair of incarnation and node, for a death as for a join.
std::uint16_t PMAdaptMbr::HashInstanceNumber(const Hb_Adapter_Identifier& id, Hb_Node_Number node, bool isDeath) {
  // Made on first use: a group that never hashes has no table, and WriteData has to test for that.
  if (!nodeHash) nodeHash = std::make_unique<PMInstanceTable>();
  std::int64_t incarnation = hb_adapter_incarnation(&id);
  if (incarnation < 0) {
    // The topology daemon's event is outside input: an adapter without an
    // incarnation is left out of it rather than stopping the daemon.
    GS_TRACE(TRACE_WEIRD) << tsLabel() << "Cannot get incarnation number for adapter number [" << id.Hb_adapter_number
                          << "]." << endl;
    return kNoInstance;
  }
  auto inc = static_cast<std::uint32_t>(incarnation);
  // collect has already limited node to 0 through 4095, so narrowing it to 16 bits loses nothing.
  auto n = static_cast<std::uint16_t>(node);
  return isDeath ? nodeHash->Delete(inc, n) : nodeHash->Insert(inc, n);
}

// Without aliases the number is read from the interface name, so en1 gives 1 if the type list
// holds en, and node, id and isDeath play no part. The type check here also applies to the
// all-adapters group, which the filter in collect passes over.
std::uint16_t PMAdaptMbr::GetInstanceNumber(Hb_Adapter_Number adapter, bool useAlias, Hb_Node_Number node,
                                            const Hb_Adapter_Identifier& id, bool isDeath) {
  if (useAlias) return HashInstanceNumber(id, node, isDeath);
  char iface[16] = {};
  if (hb_get_adapter_type_by_number(adapter, iface) != Hb_Success) {
    GS_TRACE(TRACE_WEIRD) << "Cannot get adapter type for adapter number [" << adapter << "]." << endl;
    return kNoInstance;
  }
  // Set by hand so that a name filling all 16 bytes still ends inside the buffer.
  iface[sizeof iface - 1] = '\0';
  if (!IsAdapterTypeMatching(networkAdaptTypeList, iface)) {
    GS_TRACE(TRACE_WEIRD) << "Expected adapter type [" << networkAdaptTypeNames << "] but got [" << iface << "]"
                          << endl;
    return kNoInstance;
  }
  return static_cast<std::uint16_t>(obtainInterfaceInstance(iface));
}

// Appends to nodes and instances for each accepted adapter, to reasons only for deaths and to
// addresses only with aliases, so index i means the same adapter in every vector in use. A skipped
// adapter has to leave before the first push_back, or the vectors fall out of step.
void PMAdaptMbr::collect(Hb_Group* group, const PMAdaptSubEntry& sub, bool alias, bool initial, bool death,
                         bool deathData, Collected& out) {
  // No count check against HB_MAX_ADAPTERS here: the library hands out at
  // most kMaxGroupMembers (1025) adapters per event group, far below it.
  Hb_Adapter_Identifier id{};
  for (Hb_Rc rc = hb_get_first_adapter(group, &id); rc == Hb_Success; rc = hb_get_next_adapter(group, &id)) {
    Hb_Node_Number node = 0;
    // An adapter the library cannot place on a node has no number to go on
    // with; one on a node past 4095 would index the per-node instance and
    // group tables (4096 entries) beyond their end. Both are left out.
    if (hb_get_node_number_by_adapter_number(id.Hb_adapter_number, &node) != Hb_Success || node < 0 ||
        node >= static_cast<Hb_Node_Number>(4096)) {
      GS_TRACE(TRACE_ERROR) << tsLabel() << "Received unknown adapter [" << id.Hb_adapter_number
                            << "] for PMAdaptMbr name [" << sub.subName << "] from pulsar." << endl;
      continue;
    }
    // A mixed network can carry adapters of other types than the group's, so each one is checked
    // even if the group is not adapter-specific; only the adapter-specific case traces the
    // mismatch. If the type lookup fails, the adapter goes on to GetInstanceNumber.
    if (!isAllAdaptGroup && (isAdapterSpecific || sub.isMixedNetwork)) {
      char iface[16] = {};
      if (hb_get_adapter_type_by_number(id.Hb_adapter_number, iface) == Hb_Success) {
        iface[sizeof iface - 1] = '\0';
        if (!IsAdapterTypeMatching(networkAdaptTypeList, iface)) {
          if (isAdapterSpecific)
            GS_TRACE(TRACE_FYI) << "Received adapter events for the" << " different type " << iface << " from "
                                << networkAdaptTypeNames << endl;
          continue;
        }
      }
    }
    std::uint16_t instance = GetInstanceNumber(id.Hb_adapter_number, alias, node, id, death);
    if (instance == kNoInstance) {
      // A join's or death's unknown adapter carries the topology daemon's
      // first-failure id; the initial event's does not.
      if (!initial)
        GS_TRACE(TRACE_ERROR) << tsLabel() << "Received unknown adapter [" << id.Hb_adapter_number
                              << "] for PMAdaptMbr name [" << sub.subName << "] from pulsar." << endl;
      else
        GS_TRACE(TRACE_ERROR) << "Received unknown adapter [" << id.Hb_adapter_number << "] for PMAdaptMbr name ["
                              << sub.subName << "] from pulsar." << endl;
      continue;
    }
    out.nodes.push_back(static_cast<unsigned short>(node));
    out.instances.push_back(instance);
    // The library is asked for the cause only if the group wants death data; otherwise each death
    // is reported as adapter gone.
    if (death)
      out.reasons.push_back(deathData && hb_has_adapter_died_because_removed(&id) ? kSuppFailureAdapterRemoved
                                                                                  : kSuppFailureAdapterGone);
    if (alias) {
      Hb_IP_address address = 0;
      validate_pulsar_return_code(hb_get_adapter_address_by_number(id.Hb_adapter_number, &address),
                                  "hb_get_adapter_address_by_number()");
      std::uint32_t word = address;
      out.addresses.push_back(new PMIPAddr(&word, 1));
    }
  }
}

// The index has to come from a fresh MyEvent call: CompressAndMarkAdaptSubEntries moves entries to
// lower slots, and RemoveDeadNetworks leaves null slots, which the first test turns away.
void PMAdaptMbr::HandleEvent(int event, Hb_Group* group, int index) {
  if (index < 0 || index >= pmAdaptSubHigh || !pmAdaptSubEntries[static_cast<std::size_t>(index)]) {
    GS_TRACE(TRACE_ERROR) << "Adapter event for subscription index " << index << ", which does not exist" << endl;
    return;
  }
  PMAdaptSubEntry& sub = *pmAdaptSubEntries[static_cast<std::size_t>(index)];
  // Both flags are false without a group, so collect allocates no addresses then.
  bool alias = mySuppGroup && mySuppGroup->GroupWantsSpecialData(networkNum, SpecialDataAliases);
  bool deathData = mySuppGroup && mySuppGroup->GroupWantsSpecialData(networkNum, SpecialDataDeath);
  GS_TRACE(TRACE_FYI) << "An AMEvent for group [" << sub.subName << "] of type [" << PMEventName(event) << "]. for "
                      << networkName_ << " networkAdaptType=" << networkAdaptTypeNames
                      << " IsMixed=" << (sub.isMixedNetwork ? 1 : 0) << endl;
  if (sub.needInitial && event != Hb_New_Group) {
    GS_TRACE(TRACE_FYI) << "Need initial event for group [" << sub.subName << "]." << endl;
    return;
  }
  // The node's own topology daemon sends nothing else on these subscriptions.
  HA_ASSERT(event == Hb_New_Group || event == Hb_Join || event == Hb_Death);
  // A repeated new-group event is dropped, as handling it would insert the same adapters into the
  // group again.
  if (event == Hb_New_Group && !sub.needInitial) {
    GS_TRACE(TRACE_DEBUG) << "Have new_group event for group [" << sub.subName << "] already have initial." << endl;
    return;
  }
  auto listTrace = [&](const Collected& c) {
    _traceStream << "Adapters(instance/node)[";
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      _traceStream << c.instances[i] << "/" << c.nodes[i];
      if (alias) _traceStream << *c.addresses[i];
      _traceStream << " ";
    }
    _traceStream << "]";
  };
  Collected c;
  if (event == Hb_New_Group) {
    GS_TRACE(TRACE_FYI) << "Receiving initial event for group [" << sub.subName << "]. " << endl;
    // Cleared before the scan over all subscriptions below, or this one would count itself as
    // still waiting and the closing MetaGroupInsertDone() would not be reached.
    sub.needInitial = false;
    collect(group, sub, alias, true, false, deathData, c);
    if (!c.nodes.empty()) {
      // Traced before the addresses pass to the group.
      if (TRACEABLE(TRACE_FYI)) {
        _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG);
        listTrace(c);
        _traceStream << endl;
      }
      handOverJoins(c, alias);
      return;
    }
    // With two subscriptions that both start empty, the first new-group event returns here because
    // the second still needs its own; the second event finds none waiting and makes the call
    // without arguments.
    bool waiting = false;
    for (int i = 0; i < pmAdaptSubHigh; ++i) {
      const auto& e = pmAdaptSubEntries[static_cast<std::size_t>(i)];
      if (e && e->needInitial) waiting = true;
    }
    if (waiting) {
      GS_TRACE(TRACE_FYI) << " Need more initial Hb_New_Group" << endl;
      return;
    }
    GS_TRACE(TRACE_FYI) << "Received initial Hb_New_Group " << " with NO adapters." << endl;
    if (mySuppGroup) mySuppGroup->MetaGroupInsertDone();
    return;
  }
  bool death = event == Hb_Death;
  // For deaths with aliases this already runs Delete on the instance table, before the group hears
  // of the failure.
  collect(group, sub, alias, false, death, deathData, c);
  if (TRACEABLE(TRACE_FYI)) {
    _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG)
                 << (death ? "Reporting adapter deaths for network [" : "Reporting adapter joins for network [")
                 << networkName_ << "], [" << c.nodes.size() << "] adapters: ";
    listTrace(c);
    _traceStream << endl;
  }
  if (!death) {
    handOverJoins(c, alias);
    return;
  }
  if (!mySuppGroup) {
    for (PMIPAddr* a : c.addresses) delete a;
    return;
  }
  // When all adapters were filtered out there are no addresses to free either, since collect fills
  // them in step with the nodes.
  if (c.nodes.empty()) return;
  // The arrays belong to the local c and last only until this function returns. The address
  // objects behind the pointers are not freed here after the call.
  mySuppGroup->AdaptersFailed(static_cast<int>(c.nodes.size()), c.nodes.data(), c.instances.data(), c.reasons.data(),
                              alias ? c.addresses.data() : nullptr);
}

// An empty c leads to no call at all. Collected holds plain pointers and deletes nothing itself,
// so a path that skips the hand-over has to free the addresses.
void PMAdaptMbr::handOverJoins(Collected& c, bool alias) {
  if (!mySuppGroup) {
    for (PMIPAddr* a : c.addresses) delete a;
    return;
  }
  for (std::size_t i = 0; i < c.nodes.size(); ++i) {
    if (alias)
      mySuppGroup->MetaGroupInsertDone(c.nodes[i], c.instances[i], c.addresses[i]);
    else
      mySuppGroup->MetaGroupInsertDone(c.nodes[i], c.instances[i]);
  }
}
