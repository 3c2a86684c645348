#include "nodefleetd/common/fleet_clog.h"

namespace nodefleet {

// Opens the log once and keeps its handle under the mutex; a call on an open log returns 0 at
// once.
int FleetClusterLog::open(cu_error_t** error) {
  std::lock_guard<std::mutex> l(mu_);
  if (env_) return 0;
  clog_env_t env = 0;
  int rc = clog_init(&env, "_NFD", "dvx.server", kCatalog, 1);
  if (rc == 0) {
    env_ = env;
    return 0;
  }
  if (error) {
    // The reason is asked of the local env, as env_ is still 0 after a failure. That zero is also
    // what makes handle() try again at the next record.
    cu_error_t* why = clog_get_error(env);
    char* text = nullptr;
    if (why && cu_get_errmsg_1(why, &text) == 0 && text)
      *error = pkg_error(kErrRefused, kMsgLogInit, "NodeFleet main", nullptr, rc, text);
    else
      *error = pkg_error(kErrRefused, kMsgLogInitNoText, "NodeFleet main", nullptr, rc);
    cu_rel_errmsg_1(text);
    cu_rel_error_1(why);
  }
  return rc;
}

void FleetClusterLog::close() {
  std::lock_guard<std::mutex> l(mu_);
  if (env_) clog_fini(env_);
  // Zero marks the log closed, so a second close, such as the destructor's, does nothing.
  env_ = 0;
}

clog_env_t FleetClusterLog::handle() {
  std::lock_guard<std::mutex> l(mu_);
  if (!env_) {
    clog_env_t env = 0;
    if (clog_init(&env, "_NFD", "dvx.server", kCatalog, 1) == 0) env_ = env;
  }
  return env_;
}

void FleetClusterLog::recordV(int msg, const char* defaultText, va_list inserts) {
  // When the log cannot be opened the record is dropped without an error to the caller.
  if (clog_env_t env = handle()) clog_rec_v(env, __FILE__, __LINE__, "%I", 4, msg, defaultText, inserts);
}

void FleetClusterLog::recordTexts(int msg, const char* defaultText, const char* const* inserts, unsigned count) {
  if (clog_env_t env = handle()) clog_rec_texts(env, __FILE__, __LINE__, "%I", 4, msg, defaultText, inserts, count);
}

}  // namespace nodefleet
