/*
 * Connects the process to the group daemon through libpeer_grp and routes the session-wide
 * callbacks. The free callback functions find their object through one process-wide atomic
 * pointer, which initialize claims and the destructor gives back. The descriptor and the ended
 * flag are atomics because dispatch threads read them while another thread may be in quit;
 * together they decide whether dispatch may enter the library.
 */
#include "platform/kz_gscl/gs_controller.h"

#include "platform/kz_gscl/gs_client.h"

namespace norq_gscl_V3 {

namespace {
std::atomic<GSController*> g_controller{nullptr};

void on_error(const peer_grp_delayed_error_notification_t* n) {
  // The context is the GSClient pointer that joinGroup and subscribeGroup put in their requests,
  // so the error goes to that member; without one it goes to the controller.
  if (n->gs_context) {
    static_cast<norq_gscl_V1::GSClient*>(n->gs_context)->noteError(n);
    return;
  }
  if (GSController* c = g_controller.load()) c->delayedErrorCb(n);
}
void on_domain(const peer_grp_domain_control_notification_t* n) {
  if (GSController* c = g_controller.load()) c->domainControlCb(n);
}
int on_ping(const peer_grp_responsiveness_notification_t* n) {
  GSController* c = g_controller.load();
  return c ? c->responsivenessCb(n) : PEER_GRP_CALLBACK_OK;
}
void on_query(const peer_grp_query_notification_t* n) {
  if (GSController* c = g_controller.load()) c->queryCb(n);
}
}  // namespace

GSController::GSController(std::uint32_t options) : options_(options) {
  resp_.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS;
  resp_.gs_responsiveness_interval = 120;
  resp_.gs_responsiveness_response_time_limit = 120;
}

GSController::~GSController() {
  if (isInitialized()) quit();
  // Clears the pointer only if it names this object, so destroying a controller whose initialize
  // was refused leaves the registered one in place.
  GSController* me = this;
  g_controller.compare_exchange_strong(me, nullptr);
}

GSController* GSController::instance() { return g_controller.load(); }

int GSController::initialize() {
  GSController* none = nullptr;
  // On failure the exchange writes the current holder into none, so the same object may initialize
  // again after quit while a different one gets PEER_GRP_EXISTS.
  if (!g_controller.compare_exchange_strong(none, this) && none != this) return PEER_GRP_EXISTS;
  std::uint32_t ctrl = 0;
  if (options_ & GS_CONTROLLER_DOMAIN_EVENTS) ctrl |= PEER_GRP_ENABLE_DOMAIN_EVENT;
  if (options_ & GS_CONTROLLER_IMMEDIATE_DOMAIN) ctrl |= PEER_GRP_IMMEDIATE_DOMAIN_CONTROL;
  int fd = -1;
  int rc = peer_grp_setup(15, 8, &fd, ctrl, &resp_, nullptr, (options_ & GS_CONTROLLER_OWN_PING) ? on_ping : nullptr,
                          on_error, on_query, on_domain);
  if (rc != PEER_GRP_OK) return rc;
  ended_ = false;
  fd_ = fd;
  return 0;
}

int GSController::quit() {
  if (fd_.load() < 0) return PEER_GRP_NO_INIT;
  // Both are set before the library session ends, so a dispatch that starts from here on returns
  // PEER_GRP_NO_INIT.
  ended_ = true;
  fd_ = -1;
  peer_grp_quit();
  return 0;
}

int GSController::dispatch(int flags) {
  if (ended_.load() || fd_.load() < 0) return PEER_GRP_NO_INIT;
  int rc = peer_grp_dispatch(flags);
  // The descriptor stays set after a loss, so quit still reaches peer_grp_quit although dispatch
  // is refused from now on.
  if (rc == PEER_GRP_DISPATCH_CONNECTION_LOST) ended_ = true;
  return rc;
}

int GSController::changeResponsiveness(const peer_grp_responsiveness_t& r) {
  int rc = peer_grp_change_responsiveness(&r);
  // Kept only when the library accepted it, since the next initialize connects with resp_.
  if (rc == PEER_GRP_OK) resp_ = r;
  return rc;
}

int GSController::dissolveDomain(const peer_grp_domain_spec_t& domain) { return peer_grp_dissolve_domain(&domain); }

void GSController::domainControlCb(const peer_grp_domain_control_notification_t*) {}
int GSController::responsivenessCb(const peer_grp_responsiveness_notification_t*) { return PEER_GRP_CALLBACK_OK; }
void GSController::queryCb(const peer_grp_query_notification_t*) {}
void GSController::delayedErrorCb(const peer_grp_delayed_error_notification_t*) {}

}  // namespace norq_gscl_V3
