// The class control point of ZEQ.EventResponse: named lists of actions, the
// command queue with its four threads, and the class action runEventResponse
// that runs a response as if an event had occurred.
//
// Locks: define, undefine and resource attribute changes hold rsrcLock (a
// read-write lock; enumeration and handle checks read); then, where they
// nest, the association class's lock, then the condition class's condMutex.
// Queueing events reserves the response's resource instead.
#pragma once

#include <memory>
#include <shared_mutex>

#include "reactiond/condition/rx_rccp.h"
#include "reactiond/core/command_queue.h"
#include "reactiond/core/event_env.h"
#include "reactiond/core/sys_texts.h"

namespace reaction {

class ConditionRccp;
class AssociationRccp;
class EventResponseRcp;

// The bound of the command queue: 1024, or the test-only KZ_REACTION_QUEUE_MAX
// (1 to 1000000); *bad when that is set to anything else.
std::size_t queue_bound_setting(bool* bad);

class EventResponseRccp : public RxRccp {
 public:
  EventResponseRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~EventResponseRccp() override;

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  // Both under the read lock of the resources.
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  // Starts the command queue, then the association class (which registers the
  // active conditions).
  int StartUp(AssociationRccp* associations);
  // Takes the event: its response's matching actions are queued as jobs.
  int QueueEvent(std::shared_ptr<Event> event);
  int ValidateERRH(const kz_resource_handle_t& handle);
  // 0 when the name is valid and unused; 1 when a response has it (*handleOut);
  // 0x18000 when it is not valid. *err holds the message.
  int validateResourceName(const char* name, cu_error_t** err, kz_resource_handle_t* handleOut);
  void cancelCmdThreads();

  std::shared_mutex& rsrcLock() { return rsrc_lock_; }
  CommandQueue& queue() { return *queue_; }
  ConditionRccp* conditions();
  // Catalog words for the environment (UTF-8; null without a catalog).
  const char* word(int index);

 private:
  void runEventResponse(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
  std::shared_mutex rsrc_lock_;
  std::unique_ptr<CommandQueue> queue_;
  SysTexts* texts_;  // the control point's, when it has them
  ConditionRccp* conditions_ = nullptr;
};

}  // namespace reaction
