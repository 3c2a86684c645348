// How the node fleet manager reaches monitoring daemons as a client: its own
// (locally or management-domain wide) and those of its managed nodes, through
// the client library. Every operation that sends requests opens its own
// session, blocks on its requests, frees every response and ends the session
// before it returns; only the event registration uses the caller's session.
// No state is kept: any thread, several at once.
//
// Names that go into selections are quoted texts (selection_text.h); a
// selection that would not fit is refused as a failed request.
//
// Failures of a session or a request take the calling thread's error, trace
// it, copy it to the cluster log under the operation's name and release it
// (syncNodeData hands it to its caller instead); the peer-domain definitions,
// a node's offline before its removal and the removals of a peer node or
// domain are only traced, with the request's code. An error inside a
// response is traced where the operation says, never logged, except the
// messages of syncNodeData and of the event registration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

// The names and addresses of one host as the monitoring daemon's node table
// takes them: the host name first, then the resolver's other names, each
// once; the given addresses, or the resolver's (each once); at most
// kMaxEntries of each.
struct HostIdList {
  static constexpr unsigned kMaxEntries = 32;
  std::vector<std::string> names;
  std::vector<std::string> addresses;
};

// Attribute values a node reported (SyncData): ids and values, texts owned here.
struct SyncedValues {
  std::vector<rm_attribute_value> values;
  std::vector<std::unique_ptr<std::string>> texts;
};

class NodeTAVIface {
 public:
  // Most attribute pairs (ids 0 to 50) a node's report may hold: two per
  // persistent attribute of a managed node. The report comes from the node,
  // less trusted than this server; each pair taken is a copy and a value of
  // the change that follows, and without a bound one report could make both
  // as large as it likes. Pairs that are skipped are not counted.
  static constexpr unsigned kMaxSyncPairs = 102;

  // 0, or -1 when the name does not resolve (the lists are then empty). Of
  // more addresses than the table takes, the first kMaxEntries are kept.
  static int getNameAndIpAddrList(const char* name, const kz_array_t* addrs, HostIdList* out);
  static int getNameAndIpAddrList(const char* name, HostIdList* out) {
    return getNameAndIpAddrList(name, nullptr, out);
  }
  // The resolver's name of `name` (null: this host), else the name itself.
  static std::string getPrimaryHostname(const char* name);
  static std::vector<std::string> getAllHostnames(const char* name);

  // The client library's codes, 0 on success.
  static int startSession(const char* contact, unsigned options, mc_sess_hndl_t* session);
  static int startLocalSession(const char* contact, mc_sess_hndl_t* session);
  static int startDistributedSession(const char* contact, mc_sess_hndl_t* session);
  static void endSession(mc_sess_hndl_t session);

  // The node's report of itself through "ZEQ.ManagementServer"'s SyncData.
  // True with the values (none when the node gave no answer); false with
  // *error set.
  static bool syncNodeData(const char* nodeHost, const char* mgmtServer, const kz_structured_data_t* input,
                           SyncedValues* out, cu_error_t** error);
  // The id/value pairs of a SyncData answer: from element 1 on, an id (ids
  // above 50 skipped) then its value. False when the answer holds more than
  // kMaxSyncPairs pairs (nothing is taken).
  static bool takeSyncPairs(const kz_structured_data_t* const* outputs, unsigned count, SyncedValues* out);
  // The node forgets this server: 0, or -1.
  static int removeMgmtSvrInfo(const char* nodeHost, const char* mgmtServer);
  static int regForMgmtSvrConfigChngEvnt(mc_sess_hndl_t session, mc_event_cb_t cb, void* arg, std::uint32_t* regId);

  // Peer domains of managed nodes (status 0 to 4, or 127; the others 0 or -1).
  static int getPeerDomainStatus(const char* contact, std::string* domainName);
  static int mkPeerDomain(const char* domainName, const char* node1, const char* node2);
  static int startPeerDomain(const char* contact);
  static int stopPeerDomain(const char* contact);
  static int addPeerNode(const char* contact, const char* nodeName);
  static int rmPeerNode(const char* contact, const char* nodeName);
  static int rmPeerDomain(const char* contact);
  static int syncPeerDomainConfig(const char* domainName, const char* node1, const char* node2);
  static int prepPeerNode(const char* contact, const char* address);

  // The wait of rmPeerNode between the offline and the removal (tests shorten it).
  static void setPeerNodeWait(unsigned seconds);
};

}  // namespace nodefleet
