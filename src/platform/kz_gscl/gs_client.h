// The common part of a group member (provider or subscriber): the group name,
// the member's state, the current membership and the wait for the outcome of
// the member's own request.
//
// waitForNotification: after a request (join, subscribe, message, vote ...)
// the requester waits until a notification of this membership has been
// handled; with GS_TRIGGER_AFTER_CALLBACK it returns only after the callback
// for it has returned, so what the callback wrote is visible to the waiter.
// Every wait has a deadline (absolute, CLOCK_REALTIME); at the deadline it
// returns GS_WAITFOR_PENDING (the request stays pending: wait again). A
// protocol phase (an n-phase notification) is received too, and the request
// stays pending until the protocol's outcome (approval, rejection, delayed
// error, announcement) or a subscription notification.
//
// Threads: callbacks run on the controller's dispatch threads; the getters
// and waits may be called from any thread. The object must outlive its
// membership (end it before destroying it). The daemon may answer a join or
// subscribe before the call that made it has returned: the first
// notification's token then becomes the member's, so that a vote from that
// callback reaches the new membership.
#pragma once

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"

namespace norq_gscl_V1 {

enum GSClientState {
  GS_IAM_IDLE = 0,
  GS_IAM_JOINING = 1,
  GS_IAM_JOINED = 2,
  GS_IAM_SUBSCRIBING = 3,
  GS_IAM_SUBSCRIBED = 4,
};

enum GSWaitForTrigger { GS_TRIGGER_ANY_NOTIFICATION = 1, GS_TRIGGER_AFTER_CALLBACK = 2 };

enum GSWaitForRC {
  GS_WAITFOR_NOT_REQUESTED = 0,
  GS_WAITFOR_PENDING = 1,
  GS_WAITFOR_RECEIVED = 2,
  GS_WAITFOR_NOT_A_MEMBER = 3,
};

class GSMembershipList {
 public:
  unsigned count() const { return static_cast<unsigned>(list_.size()); }
  const peer_grp_provider_t& operator[](unsigned i) const { return list_[i]; }
  std::vector<peer_grp_provider_t>& list() { return list_; }

 private:
  std::vector<peer_grp_provider_t> list_;
};

class GSClient {
 public:
  explicit GSClient(const char* groupName);
  virtual ~GSClient();
  GSClient(const GSClient&) = delete;
  GSClient& operator=(const GSClient&) = delete;

  const char* getGroupName() const { return name_.c_str(); }
  void setGroupName(const char* name);
  GSClientState getClientState() const;
  // Members in the daemon's order (member 0 the group's leader).
  unsigned getMemberCount() const;
  // 0 with *provider, or PEER_GRP_BAD_PARAMETER for an index past the end.
  int getMemberAt(unsigned index, peer_grp_provider_t* provider) const;
  void getMembers(GSMembershipList& out) const;
  // See above; *notificationType, when given, the type handled.
  GSWaitForRC waitForNotification(GSWaitForTrigger trigger, const timespec* deadline, int* notificationType = nullptr);
  // The library's default: traces nothing and ends a join or subscription
  // that the daemon refused.
  virtual void delayedErrorCb(const peer_grp_delayed_error_notification_t* n);
  peer_grp_token_t getToken() const;

  // Framework of the library (the dispatch trampolines).
  void noteRequest();
  void noteHandled(int type, bool after);
  void noteError(const peer_grp_delayed_error_notification_t* n);

 protected:
  void setState(GSClientState s);
  void setMembers(const peer_grp_membership_t* m);
  void addMembers(const peer_grp_membership_t* m);
  void removeMembers(const peer_grp_membership_t* m);
  void clearMembers();
  // Forgets the token before a new membership is asked for; a notification
  // that arrives before the request returns names it (adoptToken).
  void forgetToken();
  void adoptToken(peer_grp_token_t t);
  void setToken(peer_grp_token_t t);
  peer_grp_token_t token_ = -1;
  mutable std::mutex mu_;

 private:
  std::string name_;
  GSClientState state_ = GS_IAM_IDLE;
  std::vector<peer_grp_provider_t> members_;
  std::condition_variable cv_;
  bool requested_ = false;
  unsigned long handled_ = 0, handled_before_ = 0, seen_ = 0, seen_before_ = 0;
  int last_type_ = -1;
};

}  // namespace norq_gscl_V1
