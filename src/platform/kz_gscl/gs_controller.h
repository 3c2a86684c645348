// The group-services controller: the process's one connection to the group
// daemon (libpeer_grp has one session per process). initialize connects with
// the responsiveness set before; dispatch delivers notifications to the
// provider and subscriber objects they belong to and may run on several
// threads at once (each notification reaches one of them; the callbacks of
// one membership run one at a time, in order); an exception a callback throws
// comes out of dispatch unchanged and the library stays usable; quit ends the
// session, after which every dispatch returns non-zero.
//
// Pings are answered by the library as soon as they are read (never queued
// behind callbacks) unless responsivenessCb is overridden and the option word
// asks for it (GS_CONTROLLER_OWN_PING). Loss of the daemon reaches the
// subscribers as PEER_GRP_SUBSCRIPTION_GS_HAS_DIED and the providers as an
// announcement with PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY (synthesised by
// libpeer_grp), then dispatch returns non-zero.
//
// Threads: requests may come from any thread, also from inside callbacks.
// One controller per process (a second initialize answers PEER_GRP_EXISTS).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/peer_grp/peer_grp.h"

namespace norq_gscl_V3 {

// Bits of the controller's option word.
enum : std::uint32_t {
  GS_CONTROLLER_DOMAIN_EVENTS = 0x1,       // ask the daemon for domain events
  GS_CONTROLLER_IMMEDIATE_DOMAIN = 0x2,    // an active domain master from the start
  GS_CONTROLLER_OWN_PING = 0x4,            // pings are answered by responsivenessCb
};

class GSController {
 public:
  // The option word's low bits above; other bits are kept (getOptions).
  explicit GSController(std::uint32_t options = 0);
  virtual ~GSController();
  GSController(const GSController&) = delete;
  GSController& operator=(const GSController&) = delete;

  // 0, or PEER_GRP_SOCK_CREATE_FAILED 17, PEER_GRP_SOCK_INIT_FAILED 18,
  // PEER_GRP_CONNECT_FAILED 19, PEER_GRP_EXISTS, ... (libpeer_grp's codes).
  // Blocks for at most the library's client time-out.
  int initialize();
  int quit();
  // PEER_GRP_BLOCKING waits for one notification; 0 to go on, non-zero when
  // the session has ended (connection lost or quit).
  int dispatch(int flags = PEER_GRP_BLOCKING);

  const peer_grp_responsiveness_t& getResponsiveness() const { return resp_; }
  // Takes effect at the next initialize.
  void setResponsiveness(const peer_grp_responsiveness_t& r) { resp_ = r; }
  // Applies to the live connection; a code.
  virtual int changeResponsiveness(const peer_grp_responsiveness_t& r);
  int dissolveDomain(const peer_grp_domain_spec_t& domain);
  // The descriptor to select on; negative when not connected.
  int getGSDescriptor() const { return fd_.load(); }
  std::uint32_t getOptions() const { return options_; }
  bool isInitialized() const { return fd_.load() >= 0; }
  static GSController* instance();

  virtual void domainControlCb(const peer_grp_domain_control_notification_t* n);
  virtual int responsivenessCb(const peer_grp_responsiveness_notification_t* n);
  virtual void queryCb(const peer_grp_query_notification_t* n);
  // Delayed errors that no provider or subscriber claims.
  virtual void delayedErrorCb(const peer_grp_delayed_error_notification_t* n);

 private:
  std::uint32_t options_;
  peer_grp_responsiveness_t resp_{};
  std::atomic<int> fd_{-1};
  std::atomic<bool> ended_{false};
};

}  // namespace norq_gscl_V3
