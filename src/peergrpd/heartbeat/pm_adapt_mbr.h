// The heartbeat side of one adapter-membership group: which of the topology
// daemon's networks belong to the group, one libhb_client subscription per
// such network (following networks that appear, disappear or are
// renumbered, matched by name), and the translation of each subscription's
// adapter events into the group's membership calls with instance numbers.
//
// The object registers itself in the heartbeat client's registry when made
// and leaves it when destroyed; the group (PMAdapterGroup) is not owned and
// must outlive it. Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "peergrpd/heartbeat/pm_adapter_group.h"
#include "peergrpd/heartbeat/pm_instance_table.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "platform/hb_client/hb_client.h"

class TraceStream;

constexpr int kMaxAdaptTypes = 10;

class PMAdaptMbr : public GSTopObject {
 public:
  struct PMAdaptSubEntry {
    Hb_Subscription_Group hbGroup;
    Hb_Network_Number hbNetNum = 0;
    bool needInitial = true;
    std::string subName;
    std::string pulsarNetworkName;
    bool stillExists = true;
    bool isMixedNetwork = false;
  };

  // Evaluates the configuration, subscribes, and calls the group's
  // EstablishDelayedInsertCB once with whether it subscribed any network.
  PMAdaptMbr(PMAdapterGroup* group, short networkNum, const char* name, const PMAdapterGroupRow& row);
  virtual ~PMAdaptMbr();
  PMAdaptMbr(const PMAdaptMbr&) = delete;
  PMAdaptMbr& operator=(const PMAdaptMbr&) = delete;

  // One event of subscription `index` (from MyEvent).
  virtual void HandleEvent(int event, Hb_Group* group, int index);
  // The index of the subscription of that name, or -1.
  virtual int MyEvent(const char* name) const;
  // Brings the subscriptions in line with the networks; returns how many it made.
  virtual int ReEvaluateConfiguration();

  bool IsThisRightToSubscribe(Hb_Network_Number net, bool* isMixed);
  bool AlreadySubscribed(Hb_Network_Number net);
  // The same with the network's name already read.
  bool AlreadySubscribed(Hb_Network_Number net, const std::string& name);
  void CompressAndMarkAdaptSubEntries();
  void RemoveDeadNetworks();
  int CheckOrExpandAdapterArray(Hb_Network_Number net);
  short GetNetworkNumber() const { return networkNum; }
  bool IsAdapterSpecific() const { return isAdapterSpecific != 0; }
  bool IsValid() const { return valid; }
  int SubscriptionCount() const { return hbNetCount; }
  const PMAdaptSubEntry* Subscription(int index) const;
  int SubscriptionSlots() const { return static_cast<int>(pmAdaptSubEntries.size()); }
  std::uint16_t GetInstanceNumber(Hb_Adapter_Number adapter, bool useAlias, Hb_Node_Number node,
                                  const Hb_Adapter_Identifier& id, bool isDeath);
  std::uint16_t HashInstanceNumber(const Hb_Adapter_Identifier& id, Hb_Node_Number node, bool isDeath);

  // The trace lines on ts at its level; WriteDataLevel at the given level,
  // the stream's level restored afterwards.
  void WriteData(TraceStream& ts);
  void WriteDataLevel(TraceStream& ts, unsigned int level);
  // The column titles of the subscription lines, and the line of the entry in
  // slot index (nothing for an empty slot).
  void WriteSubHeader(TraceStream& ts);
  void WriteSubEntry(TraceStream& ts, int index);

 private:
  struct Collected {
    std::vector<unsigned short> nodes;
    std::vector<unsigned short> instances;
    std::vector<int> reasons;
    std::vector<PMIPAddr*> addresses;
  };
  bool subscribe(Hb_Network_Number net, const char* type, const char* name, bool isMixed);
  std::string networkName(Hb_Network_Number net);
  // The adapters of an event; initial for the subscription's first new-group
  // event, death for a death event.
  void collect(Hb_Group* group, const PMAdaptSubEntry& sub, bool alias, bool initial, bool death, bool deathData,
               Collected& out);
  // Hands the joined adapters (and their addresses) to the group; without a
  // group the addresses are freed.
  void handOverJoins(Collected& c, bool alias);
  void writeName(TraceStream& ts);

  PMAdapterGroup* mySuppGroup;
  short networkNum;
  std::string networkName_;
  int adaptArrayIndex = -1;
  unsigned int adaptSubCounter = 0;
  std::string networkGroupType;
  std::string networkAdaptTypeList[kMaxAdaptTypes];
  std::string networkAdaptTypeNames;
  int isAdapterSpecific = 0;
  int hbNetCount = 0;
  int pmAdaptSubHigh = 0;
  std::vector<std::unique_ptr<PMAdaptSubEntry>> pmAdaptSubEntries;
  int compressedSubArray = 0;
  int compressMoved = 0;
  bool valid = false;
  bool isAllAdaptGroup = false;
  std::unique_ptr<PMInstanceTable> nodeHash;
};

// Both write WriteData into the daemon's trace stream; the standard-stream
// form starts a line there and leaves os untouched.
TraceStream& operator<<(TraceStream& ts, PMAdaptMbr& m);
std::ostream& operator<<(std::ostream& os, PMAdaptMbr& m);

// Fills the list from a ";"-separated text, skipping empty tokens; at most
// kMaxAdaptTypes (more are traced and ignored).
void buildAdapterTypeList(std::string (&list)[kMaxAdaptTypes], const char* types);
// Some entry, up to the first empty one, is a prefix of the interface name.
bool IsAdapterTypeMatching(const std::string (&list)[kMaxAdaptTypes], const char* interfaceName);
// The decimal number from the first digit of the name, 0 without a digit.
int obtainInterfaceInstance(const char* interfaceName);
// The subscription name for a group name, group number, counter and network type.
std::string pmSubscriptionName(const std::string& groupName, short networkNum, unsigned int counter,
                               const char* type);
