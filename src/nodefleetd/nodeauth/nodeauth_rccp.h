// The class control point of "ZEQ.NodeAuthenticate": a class without
// resources whose seven class actions let nodes ask to be trusted (setACL,
// clearACL), managed (RequestNodeManagement), report installation progress
// (NodeInstallMessage, StopStatusLogging), learn the protocols spoken
// (getSupportedProtocols) and have peer domains set up (setupMMPeerDomain).
//
// Requests are proved by signatures made with the secret key of the node's
// hardware frame (signed_request.h for the forms); on the hardware console
// the class makes one key per frame the console lists and pushes it into the
// frame with the console's key-setting program, retrying failed pushes every
// 60 seconds. Keys live in memory only.
//
// The trusted host list: a node's key is stored under the names of its
// request. An entry holding another key is replaced when the frame's key
// signed the request (a reinstalled node has a new key); an unsigned request
// never replaces one (the administrator removes it first).
//
// Locks: actions run without the framework's class lock, concurrently; they
// take keyMutex (the frame keys and the pushes), aclMutex (ACL file edits),
// tokenMutex (the trusted host list and the server's own key) and
// peerDomainMutex, never two at once. Keys are copied under keyMutex before
// they are used.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostauth/common/sec_buffer.h"
#include "nodefleetd/common/strent.h"
#include "nodefleetd/nodeauth/signed_request.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"
#include "platform/norq_rmf2v/rm_schedule.h"

namespace nodefleet {

class NodeAuthenticateRccp : public norq_rmf2v::RMTableClassRccp {
 public:
  // The protocols nodes are told of. The fresh signed forms are taken from
  // any node that sends them, but not announced: what a node reads here is
  // what every server of its generation answers.
  static constexpr std::uint64_t kSupportedProtocols = 31;

  NodeAuthenticateRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~NodeAuthenticateRccp() override;

  void refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  // ---- the actions (the caller completes the response)
  int setACL(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  int clearACL(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  void reqNodeMgmt(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  void retSupportedProtocols(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  void invokeInstMsgCmd(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  void stopStatusLogging(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  void setupMMPeerDomain(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);

  // ---- the ACL file
  int updateACLFile(const char* hostname, int remove);
  int updateACLFile(const kz_array_t* hostnames, int remove);
  void grantACLAccess();

  // ---- the trusted host list (called with tokenMutex held)
  enum TokenStore { kTokenStored = 0, kTokenDiffers = 1, kTokenFailed = 2 };
  // Stores the key under the name; a name holding another key keeps it
  // (kTokenDiffers) unless `replace`.
  int storeToken(const char* name, const sec_buffer_s& key, bool replace, int* rc);

  // ---- signatures (used by every signed action)
  // A copy of the frame's key (the caller releases it with sec_release_buffer): 0, or 1 when none.
  int getSecretKey(const char* mtms, sec_buffer_s& key);
  // The same under keyMutex: true with the copy.
  bool copyKey(const char* mtms, sec_buffer_s* key);
  // 0 good, 1 bad or not a binary, 3 no key for the frame.
  int verifyMessage(const char* mtms, const kz_sd_element_t* elements, int count, const kz_sd_element_t& signature);
  // New binary (free()) or null with *error.
  kz_binary_t* createSignature(const char* mtms, const kz_sd_element_t* elements, int count, cu_error_t** error);
  // 1 good, 0 bad, 127 no key (with *error).
  int verifySignature(const char* mtms, const kz_sd_element_t* elements, int count, const kz_binary_t* signature,
                      cu_error_t** error);
  // The same for the framed form, under the action's name.
  int verifyFramed(const char* label, const char* mtms, const std::vector<kz_sd_element_t>& run,
                   const kz_binary_t* signature);
  kz_binary_t* createFramedSignature(const char* label, const char* mtms, const std::vector<kz_sd_element_t>& run,
                                     cu_error_t** error);
  // A fresh request's timestamp and nonce were not seen before (and are recent).
  bool fresh(const char* label, const char* mtms, std::uint64_t timestamp, const kz_binary_t* nonce);

  // ---- frame keys (on the console)
  static void cecListCallbackPoll(void* self, strent* frames);
  void processCECList(strent* frames);
  int pushKeysToCECs();
  int sendKey(const char* frame, const sec_buffer_s& key);
  int setKeyOnCEC(const char* frame, const sec_buffer_s& key);
  void enableSetKeyOnCECScheduler();
  void disableSetKeyOnCECScheduler();
  static void tryToSetKeyOnCECFunc(void* self);
  bool onConsole() const { return onConsole_; }
  // The console's program directory: "KZ_NODEFLEET_MZKBIN" or /opt/mzk/bin.
  static std::string consoleBinDir();
  // For tests: the push status of a frame (-1 none), whether a retry is scheduled.
  int keyStatus(const std::string& frame);
  bool retryScheduled();
  std::vector<std::string> frames();

 private:
  void initMZKInfo();
  void addNewCECs(const std::vector<std::string>& frames);
  void removeCECs(const std::vector<std::string>& frames);
  int checkIfCanManage(const MgmtRequest& req, cu_error_t** error);
  bool callerMayReport(norq_rmf2v::RMActionResponse* rsp, const char* hostname);

  std::unique_ptr<norq_rmf2v::RMSchedule> keySchedule_;
  norq_rmf2v::RMScheduleHandle keyPushHandle_ = 0;
  std::mutex aclMutex_, tokenMutex_, peerDomainMutex_, keyMutex_;
  std::map<std::string, std::vector<unsigned char>> cecKeys_;  // under keyMutex
  std::map<std::string, int> cecKeyStatus_;                    // under keyMutex
  bool onConsole_ = false;
  ReplayGuard replay_;
  std::mutex whoMutex_;        // the holder's text below (traces only)
  std::string whoHasTheLock_;  // node id of the set-up holding peerDomainMutex
};

}  // namespace nodefleet
