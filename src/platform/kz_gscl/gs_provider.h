// A provider of a group: joins with the attributes set before, votes in the
// group's protocols and proposes messages, state values, leaves, expulsions
// and attribute changes; the protocol callbacks run on dispatch threads (a
// vote from inside nPhaseCb is the usual case). The membership follows the
// current providers of each approved notification. Results are libpeer_grp's
// codes (0 success).
#pragma once

#include <string>

#include "platform/kz_gscl/gs_client.h"

namespace norq_gscl_V3 {
class GSController;
}

namespace norq_gscl_V1 {

class GSProvider : public GSClient {
 public:
  GSProvider(const char* groupName, std::int16_t instance, norq_gscl_V3::GSController* controller = nullptr,
             const char* localName = nullptr);
  ~GSProvider() override;

  // The group's attributes for the join (name and sizes are filled in).
  void setGroupAttributes(const peer_grp_group_attributes_t& attributes);
  void setGroupAttributes(std::uint16_t clientVersion, std::uint16_t batch, std::uint16_t phases,
                          std::uint16_t sourcePhases, std::uint16_t defaultVote, std::uint16_t merge,
                          peer_grp_time_limit_t timeLimit, peer_grp_time_limit_t sourceTimeLimit,
                          const char* sourceGroup = nullptr);
  virtual int joinGroup();
  // Ends the membership at once (no wait).
  int goodbyeGroup();
  int send_message(const peer_grp_message_request_t* request);
  int send_message(const peer_grp_proposal_info_t*) = delete;
  int vote(int voteValue, int defaultVote, const peer_grp_state_t* proposedState,
           const peer_grp_provider_message_t* message);
  int changeStateValue(const peer_grp_state_change_request_t* request);
  int leaveGroup(const peer_grp_leave_request_t* request);
  int expelMembers(const peer_grp_expel_request_t* request);
  int change_attributes(const peer_grp_attribute_change_request_t* request);
  std::int16_t getInstance() const { return instance_; }
  norq_gscl_V3::GSController* getController() const { return controller_; }

  virtual void nPhaseCb(const peer_grp_n_phase_notification_t* n);
  virtual void approvedCb(const peer_grp_approved_notification_t* n);
  virtual void rejectedCb(const peer_grp_rejected_notification_t* n);
  virtual void announcementCb(const peer_grp_announcement_notification_t* n);
  virtual void mergeCb(const peer_grp_merge_notification_t* n);

  // Dispatch trampolines' entry (framework).
  void deliver(const peer_grp_protocol_notification_t* n);
  void deliver(const peer_grp_announcement_notification_t* n);

 private:
  std::int16_t instance_;
  std::string local_name_, source_group_;
  peer_grp_group_attributes_t attrs_{};
  norq_gscl_V3::GSController* controller_;
};

}  // namespace norq_gscl_V1
