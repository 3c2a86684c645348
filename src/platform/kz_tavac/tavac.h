// libkz_tavac: requests to a monitoring daemon (this node's or another node's
// over TCP with host-based authentication) as objects: a session, requests
// (class actions, persistent attribute queries, class and action definition
// queries), and the callbacks or response objects that receive the answers.
//
// submitRequest is synchronous: it returns after every answer element has
// been handed to the callback's handleCallback (once per element, on the
// calling thread) or stored in the response object. An exception thrown by
// handleCallback comes out of submitRequest; the session stays usable and
// destroyable. A request whose sending failed, or whose answer was not a
// well-formed response, says so: failed(), getErrorCode() (libkz_mc's code:
// MC_ESESSINTRPT 3, MC_ESESSEND 4, ...) and getError(). Answer elements carry
// the daemon's own error numbers unchanged (mc_error.mc_errnum).
//
// Threads: any number of sessions on any threads; one session's requests one
// at a time (a session serialises them); endSession may be called from
// another thread and makes a blocked submitRequest return (MC_ESESSEND).
//
// Decisions of this library: a class action with node names runs on those
// nodes (the session's daemon sends it on, each node answering with its name
// in mc_node_name); without names it runs where the daemon runs a class action
// of the session's scope. Tracing levels are kept for callers (TAVACTrace).
// The answer record of a class action is kz_mc's (mc_rsrc_calls.h), so a file
// may include both headers.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "platform/kz_mc/mc_rsrc_calls.h"
#include "platform/norq_base/c_exception.h"

typedef std::uint32_t mc_qdef_opts_t;

class TAVACTrace {
 public:
  enum : unsigned char {
    TAVAC_TRACE_LEVEL_NONE = 0,
    TAVAC_TRACE_LEVEL_ERROR = 1,
    TAVAC_TRACE_LEVEL_FYI = 2,
    TAVAC_TRACE_LEVEL_DEBUG = 3,
  };
  static void initializeTAVACTrace();
};

// A failed library call: its error carries [code, "mc_start_session"] (or the
// call's name) as its first two arguments. A session with another node that
// could not be made also names the node and the library's reason, and says
// what the node needs (its daemon's listener, or a name that resolves to a
// loopback address, 2610-651; the other node's trust of this one's host key
// under this host's name, or this node's list holding an old key of the
// other, 2610-652; this node's trust of the other's under
// the address contacted, 2610-653). `daemonError` is the other daemon's
// answer to the set-up (0: none came, the refusal was this node's).
class TAVACOperErrorV1 : public norq_base::CErrorException {
 public:
  TAVACOperErrorV1(const char* operation, int code);
  TAVACOperErrorV1(int code, const char* host, const char* why, std::uint32_t daemonError = 0);
  int getCode() const { return code_; }

 private:
  int code_;
};

// Whether `err` (or a copy of it) is such a session error, which says itself
// what the other node or this one needs.
bool tavacIsSessionError(const cu_error_t* err);

class TAVACRequestBaseV1;

class TAVACResponseBaseV1 {
 public:
  virtual ~TAVACResponseBaseV1() = default;
};

class TAVACCallbackBaseV1 {
 public:
  virtual ~TAVACCallbackBaseV1() = default;
  // One answer element; the value is kept for callers (0 goes on).
  virtual int handleCallback(TAVACResponseBaseV1* response) = 0;
  virtual void setRequest(TAVACRequestBaseV1* r) { request_ = r; }
  virtual TAVACRequestBaseV1* getRequest() { return request_; }

 private:
  TAVACRequestBaseV1* request_ = nullptr;
};

// One element of a class action's answer (valid during handleCallback, or
// while the response object that holds it lives).
class TAVACClassActionResponseV1 : public TAVACResponseBaseV1 {
 public:
  explicit TAVACClassActionResponseV1(mc_class_action_rsp_3_t* r = nullptr) : r_(r) {}
  mc_class_action_rsp_3_t* getClassAction() { return r_; }
  void set(mc_class_action_rsp_3_t* r) { r_ = r; }

 private:
  mc_class_action_rsp_3_t* r_;
};

class TAVACClassActionCallbackV1 : public TAVACCallbackBaseV1 {
 public:
  virtual const char* const* getPersistentAttributes(unsigned* count) {
    *count = 0;
    return nullptr;
  }
  virtual const char* const* getDynamicAttributes(unsigned* count) {
    *count = 0;
    return nullptr;
  }
};

class TAVACQueryResourcesResponseV1 : public TAVACResponseBaseV1 {
 public:
  explicit TAVACQueryResourcesResponseV1(mc_query_rsp_t* r = nullptr) : r_(r) {}
  mc_query_rsp_t* getResourceQuery() { return r_; }
  void set(mc_query_rsp_t* r) { r_ = r; }

 private:
  mc_query_rsp_t* r_;
};

class TAVACQueryResourcesCallbackV1 : public TAVACCallbackBaseV1 {};

// Responses that keep the whole answer (definition queries): processResponse
// is called once with it before submitRequest returns; the default keeps it
// and calls processIndividualResponse per element.
class TAVACQdefResClassResponseV1 : public TAVACResponseBaseV1 {
 public:
  ~TAVACQdefResClassResponseV1() override;
  virtual void processResponse(mc_qdef_rsrc_class_rsp_t* rsp, std::uint32_t count);
  virtual void processIndividualResponse(mc_qdef_rsrc_class_rsp_t* rsp);
  mc_qdef_rsrc_class_rsp_t* getClassQdef(std::uint32_t i = 0) { return i < count_ ? rsp_ + i : nullptr; }
  std::uint32_t getCount() const { return count_; }

 private:
  mc_qdef_rsrc_class_rsp_t* rsp_ = nullptr;
  std::uint32_t count_ = 0;
};

class TAVACQdefActionResponseV1 : public TAVACResponseBaseV1 {
 public:
  ~TAVACQdefActionResponseV1() override;
  virtual void processResponse(mc_qdef_actions_rsp_t* rsp, std::uint32_t count);
  mc_qdef_actions_rsp_t* getResp() { return count_ ? rsp_ : nullptr; }
  std::uint32_t getCount() const { return count_; }

 private:
  mc_qdef_actions_rsp_t* rsp_ = nullptr;
  std::uint32_t count_ = 0;
};

class TAVACRequestBaseV1 {
 public:
  virtual ~TAVACRequestBaseV1();
  bool failed() const { return code_ != 0; }
  int getErrorCode() const { return code_; }
  // The failure's error object (the request keeps it), or null.
  const cu_error_t* getError() const { return err_; }
  // Framework: sends the request on a session and hands out the answer.
  virtual void run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) = 0;

 protected:
  void fail(int code, const char* call);
  void clear();

 private:
  int code_ = 0;
  cu_error_t* err_ = nullptr;
};

class TAVACInvokeClassActionRequestV1 : public TAVACRequestBaseV1 {
 public:
  // `input` stays the caller's and must live until submitRequest returns;
  // the node names are copied (none, or a count of 0: no names).
  TAVACInvokeClassActionRequestV1(const char* className, const char* actionName, char** nodeNames,
                                  unsigned nodeCount, kz_structured_data_t* input);
  // The input as `elementCount` pairs (kz_data_type_t type, value) given
  // through the argument list: numbers of 32 bits as int/unsigned, of 64 bits
  // as long long, float64 as double, pointers as pointers.
  TAVACInvokeClassActionRequestV1(const char* className, const char* actionName, char** nodeNames,
                                  unsigned nodeCount, unsigned elementCount, ...);
  ~TAVACInvokeClassActionRequestV1() override;
  const char* getActionName() const { return action_.c_str(); }
  const char* getClassName() const { return class_.c_str(); }
  const std::vector<std::string>& getNodeNames() const { return nodes_; }
  void run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) override;

 private:
  std::string class_, action_;
  std::vector<std::string> nodes_;
  kz_structured_data_t* input_ = nullptr;
  kz_structured_data_t* own_ = nullptr;  // the positional form's record
  std::vector<std::string> texts_;
  std::vector<mc_class_action_rsp_3_t*> kept_;  // the answer a response object holds
};

class TAVACQueryPersistentResAttrsRequestV1 : public TAVACRequestBaseV1 {
 public:
  TAVACQueryPersistentResAttrsRequestV1(const char* className, const char* const* names, unsigned count,
                                        const char* select = nullptr);
  ~TAVACQueryPersistentResAttrsRequestV1() override;
  void run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) override;

 private:
  std::string class_, select_;
  bool has_select_;
  std::vector<std::string> names_;
  mc_query_rsp_t* kept_ = nullptr;
};

class TAVACQdefResClassRequestV1 : public TAVACRequestBaseV1 {
 public:
  TAVACQdefResClassRequestV1(const char* className, mc_qdef_opts_t options);
  void run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) override;

 private:
  std::string class_;
  bool all_;
  mc_qdef_opts_t options_;
};

class TAVACQdefActionRequestV1 : public TAVACRequestBaseV1 {
 public:
  // classActions 1: the class's actions, 0: its resource actions; no names: all.
  TAVACQdefActionRequestV1(const char* className, mc_qdef_opts_t options, unsigned classActions,
                           char** actionNames, unsigned count);
  void run(mc_sess_hndl_t s, TAVACCallbackBaseV1* cb, TAVACResponseBaseV1* rsp) override;

 private:
  std::string class_;
  mc_qdef_opts_t options_;
  unsigned class_actions_;
  std::vector<std::string> names_;
};

class TAVACSessionV1 {
 public:
  // No host: this node's daemon. A host (name or address text) is reached over
  // TCP at `port` (0: the daemon's). Options: MC_SESSION_OPTS_* (scope, IP
  // authentication). Throws TAVACOperErrorV1 when the session cannot start.
  TAVACSessionV1(unsigned char traceLevel, const char* host, unsigned int port, mc_session_opts_t options);
  ~TAVACSessionV1();
  TAVACSessionV1(const TAVACSessionV1&) = delete;
  TAVACSessionV1& operator=(const TAVACSessionV1&) = delete;

  void submitRequest(TAVACRequestBaseV1* request, TAVACCallbackBaseV1* callback);
  void submitRequest(TAVACRequestBaseV1* request, TAVACResponseBaseV1* response);
  // Ends the session now (any thread); later requests fail with MC_ESESSEND.
  void endSession();
  mc_sess_hndl_t handle() const { return s_; }

 private:
  mc_sess_hndl_t s_ = 0;
  std::mutex submit_mu_, end_mu_;
  bool ended_ = false;
  [[maybe_unused]] unsigned char trace_;
};
