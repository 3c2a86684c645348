// Response objects: one per request, handed to the virtual operation that
// serves it. The operation reports items and then ends the response exactly
// once: by a completion (ResponseComplete, ResponseCompleteError,
// SimpleResponse, DefineResourceResponse) or by RedirectResponse(node). The
// framework then writes one response message for the command and target, with
// the last-response flag.
//
// Threads: a response may be used from any thread, one at a time; it is
// normally ended on the request thread before the virtual returns. One that is
// still open when the virtual returns is ended by the framework with the
// common error 0x10018 (the daemon's client gets an answer, never a hang);
// one ended twice keeps its first end. Both are counted (RMResponseFaults) and
// traced: they are faults of the manager.
//
// Errors handed in are copied (the caller releases its own right after the
// call). Values handed in are copied as well.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_request.h"
#include "proto/rm_stream/responses.h"

namespace norq_rmf2v {

struct RMResponseFaults {
  std::atomic<unsigned long> endedTwice{0};
  std::atomic<unsigned long> neverEnded{0};
  std::atomic<unsigned long> itemsAfterEnd{0};
};
// The process's counters (tests read and reset them).
RMResponseFaults& rm_response_faults();

// The error area of an error object (code 0 for null).
rmp::ErrorArea rm_error_area(const cu_error_t* err);

class RMResponse {
 public:
  virtual ~RMResponse();
  RMResponse(const RMResponse&) = delete;
  RMResponse& operator=(const RMResponse&) = delete;
  bool isComplete() const;
  // The client's locale for a category (RM_LOCALE_CATEGORY) and LC_MESSAGES;
  // *locale points into the response (valid while it lives). Returns 0.
  int GetClientLocale(int category, int lcCategory, const char** locale);
  // The client's network identity as the daemon's ACL check named it
  // ("user@0x<node id>", "user@host" or a host); null when the command group
  // carried none (the daemon's own commands) or a malformed one. Valid while
  // the response lives.
  const char* GetSecurityInfo() const;
  // The whole identity (uid and gid from the kernel when known), or null.
  const rmp::ClientIdentity* GetClientIdentity() const;
  // Whether the client is known to be the super-user (uid 0 from the kernel);
  // false without an identity.
  bool ClientIsRoot() const;
  // The redirected end: the target is served by `nodeId`.
  virtual void RedirectResponse(std::uint64_t nodeId);
  // Framework use: ends an open response with the "not answered" error
  // (counted as a fault), or with `err` (an exception the operation let out).
  void endIfOpen();
  void failOpen(const cu_error_t* err);
  const RMRequestContext& context() const { return ctx_; }

 protected:
  explicit RMResponse(const RMRequestContext& ctx);
  // True when this call may end the response (first end); false counts a fault.
  bool beginEnd();
  bool itemAllowed();
  void send(rmp::Bytes message);
  rmp::ResponseHeader header(bool redirected) const;
  // Builds and sends the response message (called once, at the end).
  virtual void emit(const cu_error_t* whole) = 0;
  mutable std::mutex mu_;
  RMRequestContext ctx_;
  bool ended_ = false;
  std::uint64_t redirect_ = 0;
};

class RMSimpleResponse : public RMResponse {
 public:
  explicit RMSimpleResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  virtual void SimpleResponse(const cu_error_t* error);

 protected:
  void emit(const cu_error_t* whole) override;
};

// Values of get attributes (0x4013), enable notification (0x401e) and start
// monitoring (0x4020). For the last two, entry errors other than the codes
// the daemon accepts there are sent as 0x10015; start-monitoring answers of
// counters and quantities are placed in the shared-memory segment when one is
// attached.
class RMAttributeValueResponse : public RMResponse {
 public:
  explicit RMAttributeValueResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  ~RMAttributeValueResponse() override;
  virtual void AttributeValueResponse(const rm_attribute_value* values, unsigned count);
  virtual void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* error);
  virtual void ResponseComplete();
  unsigned valueCount() const;

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  struct Item {
    rm_attribute_id_t id;
    kz_data_type_t type;
    kz_value_t value;
    rmp::ErrorArea error;
  };
  std::vector<Item> items_;
};

// Ids of set attributes (0x4014), disable notification (0x401f) and stop
// monitoring (0x4021).
class RMAttributeIdResponse : public RMResponse {
 public:
  explicit RMAttributeIdResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  virtual void AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* error);
  virtual void ResponseComplete();

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  std::vector<rmp::IndexOut> items_;
};

// Handles of enumerate (0x4006, 0x4007) and start match set (0x4023).
class RMEnumResourcesResponse : public RMResponse {
 public:
  explicit RMEnumResourcesResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  virtual void EnumerateResourcesResponse(const kz_resource_handle_t* handle);
  virtual void ResponseComplete();
  // Ends with an error instead of handles (handles reported before are dropped).
  virtual void ResponseCompleteError(const cu_error_t* error);
  const std::vector<kz_resource_handle_t>& handles() const { return handles_; }

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  std::vector<kz_resource_handle_t> handles_;
};

class RMValidateResourceHandlesResponse : public RMResponse {
 public:
  explicit RMValidateResourceHandlesResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  virtual void ValidateResourceHandlesResponse(const kz_resource_handle_t* handle, const cu_error_t* error);
  virtual void ResponseComplete();

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  std::vector<rmp::ValidateOut> items_;
};

class RMDefineResourceResponse : public RMResponse {
 public:
  explicit RMDefineResourceResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  // Ends the response: the new handle, or an error.
  virtual void DefineResourceResponse(const kz_resource_handle_t* handle, const cu_error_t* error);

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  kz_resource_handle_t handle_{};
};

class RMUndefineResourcesResponse : public RMResponse {
 public:
  explicit RMUndefineResourcesResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  virtual void UndefineResourcesResponse(const kz_resource_handle_t* handle, const cu_error_t* error);
  virtual void ResponseComplete();

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  kz_resource_handle_t handle_{};
  rmp::ErrorArea error_;
  bool has_ = false;
};

class RMActionResponse : public RMResponse {
 public:
  explicit RMActionResponse(const RMRequestContext& ctx) : RMResponse(ctx) {}
  ~RMActionResponse() override;
  // One output record (copied); may be called many times.
  virtual void ActionResponse(int actionId, const kz_structured_data_t* output);
  virtual void ActionErrorResponse(int actionId, const cu_error_t* error);
  // Sends the records reported so far as a part of the answer (the daemon
  // passes them on and waits for the rest), all but the last one, which the
  // completion sends: a long answer never has to fit in one message.
  virtual void SendResponse();
  virtual void ResponseComplete();

 protected:
  void emit(const cu_error_t* whole) override;

 private:
  struct Item {
    int actionId;
    kz_structured_data_t* output;  // copy, or null for an error entry
    rmp::ErrorArea error;
  };
  std::vector<Item> items_;
  bool sentResults_ = false;  // a part sent before held a record
};

}  // namespace norq_rmf2v
