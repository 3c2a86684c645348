// An adapter-membership group's subscriptions to the topology daemon's networks.
#include "peergrpd/heartbeat/pm_adapt_mbr.h"

#include <cstdio>
#include <cstring>

#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Keeps one heartbeat subscription per network that belongs to the group. ReEvaluateConfiguration
// drives this as mark and sweep: CompressAndMarkAdaptSubEntries closes gaps and clears every
// stillExists, the walk over the configured networks sets it again through AlreadySubscribed or
// adds an entry through subscribe, and RemoveDeadNetworks drops what stayed unmarked. The entries
// live in pmAdaptSubEntries below pmAdaptSubHigh, where a slot can be null between a sweep and the
// next compression. The constructor runs the first evaluation, and the destructor unsubscribes
// whatever is left.
constexpr int kInitialSubSlots = 49;
constexpr const char* kAllAdaptersGroup = "allAdapterMembership";

TraceLabel tsLabel() { return TraceLabel(GS_TS_RETCODE_ER, pulsar_get_ffdc_id(nullptr)); }

// Looks for either text anywhere in the type, not just at its start.
bool isMixedType(const char* type) { return std::strstr(type, "Geo_") || std::strstr(type, "mixed"); }

std::string networkType(Hb_Network_Number net) {
  char type[16] = {};
  validate_pulsar_return_code(hb_get_network_type_by_number(net, type), "hb_get_network_type_by_number()");
  // Ends the text inside the buffer even if all 16 bytes were filled, before it is turned into a
  // string.
  type[sizeof type - 1] = '\0';
  return type;
}

}  // namespace

// Entries are packed from slot 0 without gaps, which lets IsAdapterTypeMatching stop at the first
// empty one. For "en;;tr" the list becomes en, tr; a null text leaves it empty.
void buildAdapterTypeList(std::string (&list)[kMaxAdaptTypes], const char* types) {
  for (auto& e : list) e.clear();
  int k = 0;
  std::string all = types ? types : "";
  std::size_t pos = 0;
  // The bound includes the end of the text: after the ";" in "en;" pos is 3, equal to the size,
  // and the last, empty token is read and skipped.
  while (pos <= all.size()) {
    std::size_t semi = all.find(';', pos);
    std::string token = all.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
    if (!token.empty()) {
      if (k < kMaxAdaptTypes)
        list[k++] = token;
      else
        GS_TRACE(TRACE_ERROR) << "More than " << kMaxAdaptTypes << " adapter types in [" << all << "]; " << token
                              << " ignored" << endl;
    }
    if (semi == std::string::npos) break;
    pos = semi + 1;
  }
}

// With en in the list both en0 and ent1 match, since only the prefix is compared. An empty list
// matches nothing.
bool IsAdapterTypeMatching(const std::string (&list)[kMaxAdaptTypes], const char* interfaceName) {
  for (const std::string& prefix : list) {
    if (prefix.empty()) break;
    if (std::strncmp(interfaceName, prefix.c_str(), prefix.size()) == 0) return true;
  }
  return false;
}

int obtainInterfaceInstance(const char* interfaceName) {
  const char* p = interfaceName;
  while (*p && (*p < '0' || *p > '9')) ++p;
  int value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping here also keeps the int from overflowing: at most 16777215 enters the next
    // multiplication, which gives no more than 167772159.
    if (value > 0xFFFFFF) break;  // the caller keeps 16 bits
  }
  return value;
}

// The group name loses its last 10 characters if it is longer than that. For allAdapterMembership,
// group number 2, counter 0 and type ether the result is allAdapter_2_0_ether.
std::string pmSubscriptionName(const std::string& groupName, short networkNum, unsigned int counter, const char* type) {
  std::string base = groupName.size() > 10 ? groupName.substr(0, groupName.size() - 10) : groupName;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s_%u_%u_%s", base.c_str(), static_cast<unsigned int>(networkNum), counter, type);
  std::string name = buf;
  // The cut takes from the end, so the network type is shortened before the counter that tells the
  // names apart.
  if (name.size() > 31) name.resize(31);
  return name;
}

// The group type, the adapter type list and isAdapterSpecific have to be set before
// ReEvaluateConfiguration runs, because IsThisRightToSubscribe decides by them.
PMAdaptMbr::PMAdaptMbr(PMAdapterGroup* group, short num, const char* name, const PMAdapterGroupRow& row)
    : GSTopObject("PMAdaptMbr"), mySuppGroup(group), networkNum(num), networkName_(name ? name : "") {
  isAllAdaptGroup = networkName_ == kAllAdaptersGroup;
  adaptArrayIndex = PMStoreAdaptMbr(this);
  pmAdaptSubEntries.resize(kInitialSubSlots);
  networkGroupType = row.groupType ? row.groupType : "";
  networkAdaptTypeNames = row.adaptTypes ? row.adaptTypes : "";
  buildAdapterTypeList(networkAdaptTypeList, networkAdaptTypeNames.c_str());
  isAdapterSpecific = row.adapterSpecific;
  // Called from a constructor, the virtual call reaches this class's own version, not an override.
  // The flag records this first evaluation only; later ones do not change it.
  valid = ReEvaluateConfiguration() > 0;
  if (mySuppGroup) mySuppGroup->EstablishDelayedInsertCB(valid ? 1 : 0);
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG) << "PMAdaptMbr constructed for ";
    writeName(_traceStream);
    _traceStream << endl;
    WriteDataLevel(_traceStream, TRACE_DEBUG);
  }
}

PMAdaptMbr::~PMAdaptMbr() {
  verify_magic_number("~PMAdaptMbr", __FILE__, __LINE__);
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG) << "PMAdaptMbr being destructed for ";
    if (mySuppGroup)
      mySuppGroup->WriteName(_traceStream);
    else
      _traceStream << "[Supp group gone.]";
    _traceStream << endl;
    WriteDataLevel(_traceStream, TRACE_DEBUG);
  }
  PMClearAdaptMbr(adaptArrayIndex);
  for (int i = 0; i < pmAdaptSubHigh; ++i) {
    // RemoveDeadNetworks leaves null slots below pmAdaptSubHigh, and those were unsubscribed
    // already.
    if (!pmAdaptSubEntries[static_cast<std::size_t>(i)]) continue;
    validate_pulsar_return_code(hb_unsubscribe(pmAdaptSubEntries[static_cast<std::size_t>(i)]->subName.c_str()),
                                "hb_unsubscribe()");
  }
  pmAdaptSubEntries.clear();
  pmAdaptSubHigh = 0;
}

void PMAdaptMbr::writeName(TraceStream& ts) {
  if (mySuppGroup)
    mySuppGroup->WriteName(ts);
  else
    ts << "[Supp group gone?!?]";
}

// Null for an index out of range and also for a slot whose network has been dropped, so callers
// walking the indexes must test each result.
const PMAdaptMbr::PMAdaptSubEntry* PMAdaptMbr::Subscription(int index) const {
  if (index < 0 || index >= pmAdaptSubHigh) return nullptr;
  return pmAdaptSubEntries[static_cast<std::size_t>(index)].get();
}

// Compares the full name as stored, after its cut to 31 characters. The index holds only until the
// next compression moves the entries.
int PMAdaptMbr::MyEvent(const char* name) const {
  for (int i = 0; i < pmAdaptSubHigh; ++i) {
    const auto& e = pmAdaptSubEntries[static_cast<std::size_t>(i)];
    if (e && e->subName == name) return i;
  }
  return -1;
}

// Closes gaps while keeping the order. With entries in slots 0 and 2 and pmAdaptSubHigh 3, the
// second entry moves to slot 1, one move is counted and pmAdaptSubHigh becomes 2. Every entry
// leaves here marked as gone, so the networks must be walked before RemoveDeadNetworks runs.
void PMAdaptMbr::CompressAndMarkAdaptSubEntries() {
  int to = 0;
  int moves = 0;
  for (int from = 0; from < pmAdaptSubHigh; ++from) {
    auto& e = pmAdaptSubEntries[static_cast<std::size_t>(from)];
    if (!e) continue;
    if (from != to) {
      pmAdaptSubEntries[static_cast<std::size_t>(to)] = std::move(e);
      ++moves;
    }
    // Goes through slot to and not e, because e is null once its entry has moved.
    pmAdaptSubEntries[static_cast<std::size_t>(to)]->stillExists = false;
    ++to;
  }
  // The slots from here up are null, as moving out of a unique_ptr empties it.
  pmAdaptSubHigh = to;
  ++compressedSubArray;
  compressMoved += moves;
  GS_TRACE(TRACE_FYI) << "Called CompressAdaptSubEntries() " << compressedSubArray << " with " << compressMoved
                      << " total moves, new pmAdaptSubHigh " << pmAdaptSubHigh << "." << endl;
}

std::string PMAdaptMbr::networkName(Hb_Network_Number net) {
  char name[48] = {};
  validate_pulsar_return_code(hb_get_network_name_by_number(net, name), "hb_get_network_name_by_number()");
  name[sizeof name - 1] = '\0';
  GS_TRACE(TRACE_DEBUG) << "hb network number [" << net << "] and name [" << name << "]" << endl;
  return name;
}

// Not a pure query: like the form it calls, it marks the entry it finds as still existing.
bool PMAdaptMbr::AlreadySubscribed(Hb_Network_Number net) { return AlreadySubscribed(net, networkName(net)); }

// The name identifies the network, and the number may change. If a network stored as 3 returns as
// 5 under the same name, the entry is kept, its number becomes 5, and the caller makes no second
// subscription.
bool PMAdaptMbr::AlreadySubscribed(Hb_Network_Number net, const std::string& name) {
  for (int i = 0; i < pmAdaptSubHigh; ++i) {
    auto& e = pmAdaptSubEntries[static_cast<std::size_t>(i)];
    if (!e || e->pulsarNetworkName != name) continue;
    // This mark is what saves the entry from RemoveDeadNetworks.
    e->stillExists = true;
    if (e->hbNetNum != net) {
      if (TRACEABLE(TRACE_FYI)) {
        GS_TRACE(TRACE_FYI) << "Network number changed, new number is [" << net << "] old entry:" << endl;
        WriteSubEntry(_traceStream, i);
      }
      e->hbNetNum = net;
    }
    return true;
  }
  return false;
}

// A network qualifies by type alone if the group is not adapter-specific and the network is not
// mixed. In the other cases at least one configured adapter must match the group's type list, so a
// network without adapters is refused. isMixed is set on every path, also when the answer is
// false.
bool PMAdaptMbr::IsThisRightToSubscribe(Hb_Network_Number net, bool* isMixed) {
  std::string type = networkType(net);
  *isMixed = isMixedType(type.c_str());
  // The group type may appear anywhere in the network type, and an empty group type is found in
  // all of them.
  if (!*isMixed && type.find(networkGroupType) == std::string::npos) return false;
  if (!isAdapterSpecific && !*isMixed) {
    if (TRACEABLE(TRACE_DEBUG)) {
      _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
      writeName(_traceStream);
      _traceStream << " will subscribe " << "_netType=" << type << ", networkGroupType=" << networkGroupType
                   << " IsAdapterSpecific=" << isAdapterSpecific << endl;
    }
    return true;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG);
    writeName(_traceStream);
    _traceStream << " _netType=" << type << " , networkGroupType=" << networkGroupType
                 << " IsAdapterSpecific=" << isAdapterSpecific << " IsMixed=" << (*isMixed ? 1 : 0) << endl;
  }
  Hb_Adapter_Number adapter = 0;
  Hb_Cursor cursor = 0;
  for (Hb_Rc rc = hb_get_first_configured_adapter_in_network(net, &adapter, &cursor); rc == Hb_Success;
       rc = hb_get_next_configured_adapter_in_network(net, &adapter, &cursor)) {
    char iface[16] = {};
    // An adapter whose type cannot be read is passed over and does not end the search.
    if (hb_get_adapter_type_by_number(adapter, iface) != Hb_Success) continue;
    iface[sizeof iface - 1] = '\0';
    if (IsAdapterTypeMatching(networkAdaptTypeList, iface)) {
      GS_TRACE(TRACE_FYI) << "Network " << networkName_ << " subscribes " << " networkGroupType " << networkGroupType
                          << ", _netType " << type << ", netNum=" << net << " because of " << " adaptType=" << iface
                          << endl;
      return true;
    }
    GS_TRACE(TRACE_DEBUG) << "Network " << networkName_ << " will NOT subscribe " << " adapter=" << adapter
                          << " adaptType=" << iface << endl;
  }
  GS_TRACE(TRACE_DEBUG) << "Network " << networkName_ << " will not subscribe " << " type " << type
                        << " netNum=" << net << endl;
  return false;
}

// Ensures that slot pmAdaptSubHigh exists, growing only when all slots are in use. From 49 slots,
// network 12 gives 57, while network 100 gives 108 unless this is the all-adapters group. Entries
// are held by pointer, so growth does not move the entries themselves.
int PMAdaptMbr::CheckOrExpandAdapterArray(Hb_Network_Number net) {
  int slots = static_cast<int>(pmAdaptSubEntries.size());
  if (pmAdaptSubHigh == slots) {
    int grown = slots + 8;
    if (!isAllAdaptGroup && net > slots + 8) grown = net + 8;
    pmAdaptSubEntries.resize(static_cast<std::size_t>(grown));
  }
  return static_cast<int>(pmAdaptSubEntries.size());
}

// The entry is built outside the array and stored only after hb_subscribe succeeds. On failure the
// unique_ptr frees it, and the counters and used slots stay as they were.
bool PMAdaptMbr::subscribe(Hb_Network_Number net, const char* type, const char* name, bool isMixed) {
  CheckOrExpandAdapterArray(net);
  auto entry = std::make_unique<PMAdaptSubEntry>();
  validate_pulsar_return_code(hb_empty_subscription_group(&entry->hbGroup), "hb_empty_subscription_group()");
  entry->hbNetNum = net;
  entry->needInitial = true;
  entry->subName = pmSubscriptionName(networkName_, networkNum, adaptSubCounter, type);
  entry->pulsarNetworkName = name;
  entry->stillExists = true;
  entry->isMixedNetwork = isAllAdaptGroup ? false : isMixed;
  if (hb_add_network_to_subscription_group(&entry->hbGroup, net) != Hb_Success) {
    GS_TRACE(TRACE_ERROR) << tsLabel() << "hb_add_network_to_subscription_group() failed, netnum [" << networkNum
                          << "] net type [" << type << "error [" << hb_get_errno() << "]" << endl;
    return false;
  }
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_FYI) << "Group(" << networkName_ << ") is subscribing to " << entry->subName << endl;
  if (hb_subscribe(entry->subName.c_str(), &entry->hbGroup, Hb_All_Events) != Hb_Success) {
    GS_TRACE(TRACE_ERROR) << tsLabel() << "hb_subscribe() failed, PMAdaptMbr name [" << entry->subName << "] error ["
                          << hb_get_errno() << "]" << endl;
    return false;
  }
  // Stored before the trace below, because WriteSubEntry reads the new entry from this slot, and
  // before pmAdaptSubHigh is raised, which still names the free slot.
  pmAdaptSubEntries[static_cast<std::size_t>(pmAdaptSubHigh)] = std::move(entry);
  if (TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI) << "Successfully subscribed for " << networkName_ << "." << endl;
    _traceStream << "network information:" << endl;
    WriteSubHeader(_traceStream);
    WriteSubEntry(_traceStream, pmAdaptSubHigh);
  }
  ++pmAdaptSubHigh;
  ++hbNetCount;
  // Goes up with each success and never down, so a network that was dropped and comes back is
  // subscribed under a new number.
  ++adaptSubCounter;
  return true;
}

// Returns only the subscriptions made in this run, so 0 can also mean that all networks were
// already covered.
int PMAdaptMbr::ReEvaluateConfiguration() {
  if (pmAdaptSubHigh > 0) CompressAndMarkAdaptSubEntries();
  int made = 0;
  bool subscribing = true;
  Hb_Network_Number net = 0;
  Hb_Cursor cursor = 0;
  Hb_Rc rc = hb_get_first_configured_network_number(&net, &cursor);
  // HB_ENONE means that no network is configured, which is no error: the loop is skipped and the
  // sweep then drops all subscriptions.
  if (rc != Hb_Success && hb_get_errno() != HB_ENONE)
    validate_pulsar_return_code(rc, "hb_get_first_configured_network_number()");
  for (; rc == Hb_Success; rc = hb_get_next_configured_network_number(&net, &cursor)) {
    std::string type = networkType(net);
    GS_TRACE(TRACE_DEBUG) << "hb network number [" << net << "] and type [" << type << "]" << endl;
    bool isMixed = false;
    bool belongs = isAllAdaptGroup || IsThisRightToSubscribe(net, &isMixed);
    // Every network is visited, so that the sweep below removes only the
    // subscriptions of networks that are gone, also after a failure.
    std::string name = networkName(net);
    // Runs even if the network does not belong, for its marking. An existing subscription
    // therefore stays while its network is configured, even if IsThisRightToSubscribe now says no.
    bool found = AlreadySubscribed(net, name);
    if (!belongs || found || !subscribing) continue;
    if (subscribe(net, type.c_str(), name.c_str(), isMixed))
      ++made;
    else
      subscribing = false;
  }
  // New entries start with stillExists set, so the sweep spares them.
  RemoveDeadNetworks();
  return made;
}

// Only empties slots and leaves pmAdaptSubHigh alone, so the indexes of the remaining
// subscriptions stay valid until the next compression.
void PMAdaptMbr::RemoveDeadNetworks() {
  for (int i = 0; i < pmAdaptSubHigh; ++i) {
    auto& e = pmAdaptSubEntries[static_cast<std::size_t>(i)];
    if (!e || e->stillExists) continue;
    validate_pulsar_return_code(hb_unsubscribe(e->subName.c_str()), "hb_unsubscribe()");
    GS_TRACE(TRACE_FYI) << "Unsubscribed from dead network [" << e->pulsarNetworkName << "]" << endl;
    // Comes last, since the unsubscribe and the trace line still read the entry's names.
    e.reset();
    --hbNetCount;
  }
}

void PMAdaptMbr::WriteDataLevel(TraceStream& ts, unsigned int level) {
  TraceLevel saved;
  ts >> saved;
  ts << TraceLevel(level);
  WriteData(ts);
  ts << saved;
}

void PMAdaptMbr::WriteData(TraceStream& ts) {
  ts << "PMAdaptMbr [[" << (valid ? "Valid" : "Invalid") << "] index [" << adaptArrayIndex << "]]" << endl;
  ts << " Network name/num/type/adapt_type [" << networkName_ << "/" << networkNum << "/" << networkGroupType << "/"
     << networkAdaptTypeNames << "]" << endl;
  // A line with 3 (49/5) means three live subscriptions, 49 slots and five subscriptions made over
  // the object's life, two of which were dropped.
  ts << " Hb Net count (slots/sub counter) [" << hbNetCount << " (" << pmAdaptSubEntries.size() << "/"
     << adaptSubCounter << ")]" << endl;
  WriteSubHeader(ts);
  for (int i = 0; i < pmAdaptSubHigh; ++i) WriteSubEntry(ts, i);
  ts << "]" << endl;
  ts << "Compressed sub array [" << compressedSubArray << "] networks moved [" << compressMoved << "]" << endl;
  ts << "Instance hash array [" << endl;
  // The table exists only once HashInstanceNumber has been called.
  if (nodeHash)
    nodeHash->Write(ts);
  else
    ts << "No instance hash array." << endl;
  ts << "]" << endl;
}

TraceStream& operator<<(TraceStream& ts, PMAdaptMbr& m) {
  m.WriteData(ts);
  return ts;
}

std::ostream& operator<<(std::ostream& os, PMAdaptMbr& m) {
  GS_TRACE(_traceStream.GetCurrentTraceLevel().level);
  m.WriteData(_traceStream);
  return os;
}

void PMAdaptMbr::WriteSubHeader(TraceStream& ts) {
  ts << "  Sub Index NetNum NeedInitial Still_Exists Subscription_Name Pulsar_Name" << endl;
}

void PMAdaptMbr::WriteSubEntry(TraceStream& ts, int index) {
  // Checks against the slot count, not pmAdaptSubHigh, because subscribe writes the line of a new
  // entry before it raises pmAdaptSubHigh.
  if (index < 0 || index >= static_cast<int>(pmAdaptSubEntries.size())) return;
  const auto& e = pmAdaptSubEntries[static_cast<std::size_t>(index)];
  if (!e) return;
  ts << "       " << index << "      " << e->hbNetNum << "    " << (e->needInitial ? "NeedInitial" : "HaveInitial")
     << " " << (e->stillExists ? "ItExists    " : "ItIsGone    ") << " " << e->subName << " " << e->pulsarNetworkName
     << endl;
}
