/*
 * Asks resource classes whether an operation on a domain may go ahead. A search through the local
 * monitoring session finds the classes that define one of two coordination actions and keeps them
 * in a list under list_mu. configCoordinationAction works on a copy of that list, calls the
 * classes one after another and stops at the first that does not answer 1. The search must have
 * completed before, since an empty list counts as consent. Another thread can end a running search
 * through search_stop and search_session, both under search_mu.
 */
#include "domainmgrd/peerdomain/lifecycle/config_coord.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/value_block.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "proto/tav_client/session_options.h"

namespace dmg {

namespace {

// The position of a name is its bit in ClassWithAction::actions: a class defining only the second
// action gets 1u << 1, that is 2, and one defining both gets 3.
const char* const kNames[] = {"configCoordination", "configCoordinationAll"};
constexpr std::uint32_t kClassFilter = kClassSubdivided | kClassGlobalized;
constexpr int kSearchRetries = 100;  // 0.5 seconds apart: about 50 seconds
constexpr std::uint32_t kErrNoMoreRecords = 0x3003C;

std::mutex list_mu;
std::vector<ClassWithAction> coord_classes;

// What ends a running search early (the offline sequence, the daemon's end).
std::mutex search_mu;
// Cuts short the pause between two attempts, so that a stop need not wait out the half second.
std::condition_variable search_cv;
bool search_stop = false;
TAVACSessionV1* search_session = nullptr;

// Sets the action bits straight in the caller's ClassWithAction, which must therefore stay in
// place until the request is over. Bits are only added, so several answers for one class add up.
class ActionsResponse : public TAVACQdefActionResponseV1 {
 public:
  explicit ActionsResponse(ClassWithAction* c) : c_(c) {}
  void processResponse(mc_qdef_actions_rsp_t* rsp, std::uint32_t count) override {
    for (std::uint32_t r = 0; rsp && r < count; ++r) {
      if (rsp[r].mc_error.mc_errnum == kErrNoMoreRecords) break;
      if (rsp[r].mc_error.mc_errnum != 0) {
        trace_error("Error looking up action names, error = %d", static_cast<int>(rsp[r].mc_error.mc_errnum));
        continue;
      }
      for (std::uint32_t a = 0; rsp[r].mc_actions && a < rsp[r].mc_action_count; ++a)
        for (unsigned i = 0; i < 2; ++i)
          if (rsp[r].mc_actions[a].mc_program_name && std::string(rsp[r].mc_actions[a].mc_program_name) == kNames[i])
            c_->actions |= 1u << i;
    }
  }

 private:
  ClassWithAction* c_;
};

// The candidate classes of a class-definition answer; their actions are
// asked for afterwards (the session takes one request at a time, so not
// from inside this answer).
class ClassesResponse : public TAVACQdefResClassResponseV1 {
 public:
  ~ClassesResponse() override {
    if (err_) cu_rel_error_1(err_);
  }
  void processResponse(mc_qdef_rsrc_class_rsp_t* rsp, std::uint32_t count) override {
    // An exception from one entry is kept as an error for the caller instead of passing through
    // the session's code. The classes gathered so far are dropped, so a partial list is not
    // mistaken for a full one.
    try {
      for (std::uint32_t i = 0; rsp && i < count; ++i) processIndividualResponse(&rsp[i]);
    } catch (const std::exception& e) {
      err_ = norq_rmf::RMMapExceptionToError(e);
      found_.clear();
    }
  }
  void processIndividualResponse(mc_qdef_rsrc_class_rsp_t* d) override {
    const char* fn = "QdefResClassResponse::processIndividualResponse";
    if (d->mc_error.mc_errnum != 0)
      DMGException(fn, __LINE__, __FILE__, 25, 56, d->mc_error.mc_error_msg ? d->mc_error.mc_error_msg : "");
    // One of the two management bits is enough. Classes without actions are left out here, which
    // saves a request for each of them later.
    if (d->mc_class_action_count == 0 || !d->mc_class_name || !(d->mc_properties & kClassFilter)) return;
    ClassWithAction c;
    c.name = d->mc_class_name;
    c.managementStyle = d->mc_properties;
    found_.push_back(std::move(c));
  }
  cu_error_t* error() const { return err_; }
  std::vector<ClassWithAction>& classes() { return found_; }

 private:
  cu_error_t* err_ = nullptr;
  std::vector<ClassWithAction> found_;
};

// Registers the search's session so that freeing can end it; false once
// the search is to stop.
bool searchSession(TAVACSessionV1* s) {
  std::lock_guard<std::mutex> g(search_mu);
  search_session = s;
  return !search_stop;
}

// Must be declared after the session it marks: destroyed first, it clears search_session before
// the session goes, so a stop cannot reach a dead session.
struct SessionMark {
  explicit SessionMark(TAVACSessionV1* s) : ok(searchSession(s)) {}
  ~SessionMark() { searchSession(nullptr); }
  bool ok;
};

// Works in two steps, first the class definitions and then one action query per candidate. Each
// attempt starts over with a new session and empty results, and only an attempt that ran to its
// end returns a list.
std::vector<ClassWithAction> getClassesWithAction() {
  for (int attempt = 1;; ++attempt) {
    try {
      TAVACSessionV1 s(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0u, MC_SESSION_OPTS_LOCAL_SCOPE);
      SessionMark mark(&s);
      // The stop came before this session was registered, so nothing would end it. The exception
      // reaches the handler below, which sees search_stop and passes it on without another
      // attempt.
      if (!mark.ok) throw norq_rmf::RMOperError("getClassesWithAction", __LINE__, __FILE__, "stopped", ECANCELED);
      TAVACQdefResClassRequestV1 req(nullptr, MC_QDEF_OPTS_NODSCRP);
      ClassesResponse rsp;
      s.submitRequest(&req, &rsp);
      if (req.failed()) {
        if (const cu_error_t* e = req.getError()) DMGException("getClassesWithAction", __LINE__, __FILE__, e);
        throw norq_rmf::RMOperError("getClassesWithAction", __LINE__, __FILE__, "submitRequest", req.getErrorCode());
      }
      if (rsp.error()) DMGException("getClassesWithAction", __LINE__, __FILE__, rsp.error());
      std::vector<ClassWithAction> out;
      for (ClassWithAction& c : rsp.classes()) {
        ActionsResponse actions(&c);
        TAVACQdefActionRequestV1 areq(c.name.c_str(), MC_QDEF_OPTS_NODSCRP, 1, nullptr, 0);
        s.submitRequest(&areq, &actions);
        // A class whose actions could not be read may coordinate: the
        // search fails (and is tried again) rather than leave it out.
        if (areq.failed()) {
          if (const cu_error_t* e = areq.getError()) DMGException("getClassesWithAction", __LINE__, __FILE__, e);
          throw norq_rmf::RMOperError("getClassesWithAction", __LINE__, __FILE__, "submitRequest", areq.getErrorCode());
        }
        if (c.actions == 0) continue;
        trace_info(1, "class %s coordinates its configuration (actions 0x%x)", c.name.c_str(), c.actions);
        out.push_back(std::move(c));
      }
      return out;
    } catch (const std::exception& e) {
      // Unwinding has already run ~SessionMark, which takes search_mu itself, so locking it here
      // does not deadlock.
      std::unique_lock<std::mutex> g(search_mu);
      // Attempts 1 to 100 are each followed by a pause and the 101st failure is passed on: 100
      // pauses of 0.5 seconds, plus the time of the requests.
      if (attempt > kSearchRetries || search_stop) throw;
      trace_info(1, "the search for coordinating classes failed (%s): tried again", e.what());
      search_cv.wait_for(g, std::chrono::milliseconds(500), [] { return search_stop; });
    }
  }
}

// Reduces several responses to one result: the first status other than 1 stays, whatever follows,
// and so does the first error. Later errors are released here because nobody else would take them.
class CoordinationCallback : public TAVACClassActionCallbackV1 {
 public:
  ~CoordinationCallback() override {
    if (err_) cu_rel_error_1(err_);
  }
  int handleCallback(TAVACResponseBaseV1* response) override {
    auto* r = dynamic_cast<TAVACClassActionResponseV1*>(response);
    if (!r || !r->getClassAction()) return 0;
    cu_error_t* e = nullptr;
    unsigned s = coordinationAnswer(*r->getClassAction(), 25, &e);
    if (status_ == 1) status_ = s;
    if (e && !err_) err_ = e;
    else if (e) cu_rel_error_1(e);
    return 0;
  }
  unsigned status() const { return status_; }
  cu_error_t* error() const { return err_; }

 private:
  unsigned status_ = 1;
  cu_error_t* err_ = nullptr;
};

}  // namespace

// The second action wins when a class has both, and is called whoever originates the operation.
// With the first alone, a class that is not subdivided is called by the originator only; elsewhere
// the empty result makes the caller skip it.
std::string coordinationActionFor(const ClassWithAction& c, bool isOriginator) {
  if (c.actions & kCoordAllAction) return kNames[1];
  if ((c.actions & kCoordAction) && ((c.managementStyle & kClassSubdivided) || isOriginator)) return kNames[0];
  return "";
}

// Returns 1 for consent and 0 otherwise. Consent is a response without data or a first element of
// 1. A 0 with a text in the second element becomes an error carrying that text, while a 0 without
// one leaves *error null, so callers must check both results. Another value, say 2, is reported as
// an error. The caller owns the error.
unsigned coordinationAnswer(const mc_class_action_rsp_3_t& a, int errorCode, cu_error_t** error) {
  const char* fn = "ConfigCoordinationCallback::handleCallback";
  *error = nullptr;
  if (a.mc_error.mc_errnum != 0) {
    norq_rmf::RMRspError rsp{static_cast<int>(a.mc_error.mc_errnum), a.mc_error.mc_error_msg, nullptr, 0, 0, 0};
    *error = DMGMapRspToError(rsp, 1);
    return 0;
  }
  if (a.mc_count == 0) return 1;
  std::uint32_t v = 0;
  if (!sd_u32(a.mc_data, 0, &v)) {
    *error = pkg_error(errorCode, 55, fn, -1);
    return 0;
  }
  if (v == 1) return 1;
  if (v == 0) {
    std::string why;
    if (sd_text(a.mc_data, 1, &why))
      *error = pkg_error(errorCode, 54, fn, a.mc_class_name ? a.mc_class_name : "", why.c_str());
    return 0;
  }
  *error = pkg_error(errorCode, 55, fn, static_cast<int>(v));
  return 0;
}

void findConfigCoordClasses() {
  {
    std::lock_guard<std::mutex> g(search_mu);
    search_stop = false;
  }
  // Runs without list_mu, as it can take most of a minute and would hold up
  // configCoordinationAction. If it throws, the earlier list stays as it was.
  std::vector<ClassWithAction> c = getClassesWithAction();
  std::lock_guard<std::mutex> g(list_mu);
  coord_classes = std::move(c);
}

void stopFindingConfigCoordClasses() {
  {
    std::lock_guard<std::mutex> g(search_mu);
    search_stop = true;
    // Called with search_mu held, so ~SessionMark has to wait and the session cannot be destroyed
    // during the call.
    if (search_session) search_session->endSession();
  }
  search_cv.notify_all();
}

void freeConfigCoordClasses() {
  std::lock_guard<std::mutex> g(list_mu);
  coord_classes.clear();
}

// Returns 1 when the classes called consent or there is none to call, and 0 when one refuses
// without a reason. A refusal with a reason, a malformed answer or a failed request throws.
int configCoordinationAction(const std::string& domainName, bool isOriginator, unsigned operation,
                             const std::string& targetNode) {
  std::vector<ClassWithAction> classes;
  {
    std::lock_guard<std::mutex> g(list_mu);
    // Copied so that list_mu is not held during the remote calls, which also lets the list be
    // freed meanwhile.
    classes = coord_classes;
  }
  PeerNodeRccp* nodes = pPeerNodeRccp.load();
  if (classes.empty() || !nodes) return 1;
  // Stays 0 when no target is given or its name is not known here.
  std::uint64_t targetId = 0;
  if (!targetNode.empty())
    if (PeerNodeRcp* n = nodes->findRcpByName(targetNode.c_str())) targetId = n->getNodeId();
  std::string localName;
  if (nodes->getRmcp())
    if (PeerNodeRcp* me = nodes->findRcpByNodeId(nodes->getRmcp()->getNodeId())) localName = me->getNodeName();
  TAVACSessionV1 s(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0u, MC_SESSION_OPTS_SR_SCOPE);
  unsigned answer = 1;
  for (const ClassWithAction& c : classes) {
    std::string action = coordinationActionFor(c, isOriginator);
    if (action.empty()) continue;
    char* local = localName.empty() ? nullptr : const_cast<char*>(localName.c_str());
    // A subdivided class is called on this node alone, selected by name. Without a known local
    // name no node list is passed, as for the other classes.
    bool subdivided = (c.managementStyle & kClassSubdivided) && local;
    ValueBlock b;
    bool all = action == kNames[1];
    // The inputs are the operation, the domain and the target's name; only the second action takes
    // the target's node id as a fourth. The block owns the texts, so it has to outlive the
    // request.
    kz_structured_data_t* in = b.sd(all ? 4 : 3);
    in->elements[0].type = KZ_UINT32;
    in->elements[0].value.val_uint32 = operation;
    in->elements[1].type = KZ_CHAR_PTR;
    in->elements[1].value.ptr_char = b.text(domainName);
    in->elements[2].type = KZ_CHAR_PTR;
    in->elements[2].value.ptr_char = b.text(targetNode);
    if (all) {
      in->elements[3].type = KZ_UINT64;
      in->elements[3].value.val_uint64 = targetId;
    }
    TAVACInvokeClassActionRequestV1 req(c.name.c_str(), action.c_str(), subdivided ? &local : nullptr, subdivided ? 1 : 0,
                                        in);
    CoordinationCallback cb;
    s.submitRequest(&req, &cb);
    if (req.failed()) {
      if (const cu_error_t* e = req.getError()) DMGException("PeerDomainRcp::configCoordinationAction", __LINE__, __FILE__, e);
      throw norq_rmf::RMOperError("PeerDomainRcp::configCoordinationAction", __LINE__, __FILE__, "submitRequest",
                                  req.getErrorCode());
    }
    if (cb.error()) DMGException("PeerDomainRcp::configCoordinationAction", __LINE__, __FILE__, cb.error());
    answer = cb.status();
    trace_info(1, "class %s answers %u to %s of %s", c.name.c_str(), answer, action.c_str(), domainName.c_str());
    // Later classes are not asked once one has refused.
    if (answer != 1) break;
  }
  return static_cast<int>(answer);
}

}  // namespace dmg
