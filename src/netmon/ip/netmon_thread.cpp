/*
 * Runs the adapter probes on a thread of their own and keeps the main thread's record of what has
 * been asked and answered. A mission goes through work_for_netmon_ to run and find_status, and the
 * answer returns through result_from_netmon_ to handle_response, which reports a change and
 * decides whether another probe follows. request_state_ drives this cycle: dispatched leads to
 * scheduled and back, dispatched once leads to idle. The library reaches the object through a
 * plain callback that uses map_owner, and its diagnostics stream must be replaced whenever the
 * file is reopened.
 */
#include "netmon/ip/netmon_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "netmon/health/netmon_library.h"
#include "netmon/runtime/log_rotation.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/standard_thread.h"
#include "hb_common/util/timer_time.h"

namespace {

// The library's map callback has no argument for an object, so the owner is kept here. The last
// netmon_thread constructed is the one that gets the calls.
std::atomic<netmon_thread*> map_owner{nullptr};

int map_trampoline(const sockaddr_in* address, const char* interface_name) {
  netmon_thread* owner = map_owner.load();
  return owner != nullptr ? owner->map_address(address, interface_name) : -1;
}

void errfunc(int code) { diag_text("ERRFUNC CALLED WITH %d.\n", code); }

// Returns the caller's buffer so that the call can stand among the arguments of fprintf. The text
// takes 15 characters.
const char* stamp(char* buffer, std::size_t size) {
  time_t now = std::time(nullptr);
  tm t;
  localtime_r(&now, &t);
  std::strftime(buffer, size, "%m/%d %H:%M:%S ", &t);
  return buffer;
}

void pause_ms(long ms) { usleep(static_cast<useconds_t>(ms * 1000)); }

}  // namespace

netmon_thread::netmon_thread(std::function<timeval()> detection_time, std::function<bool()> adapter_flags_only,
                             std::function<void(const netmon_answer&)> on_status)
    : detection_time_(std::move(detection_time)),
      adapter_flags_only_(std::move(adapter_flags_only)),
      on_status_(std::move(on_status)) {
  // Starting from unknown makes the first up or down answer count as a change, so it can be
  // reported.
  last_answer_.response = NIM_NETMON_ADAPTER_UNKNOWN;
  map_owner.store(this);
  // Started last: run uses the queues and callbacks at once, so they must be complete by then.
  create_standard_thread(&netmon_thread_id_, &netmon_thread::thread_main, this, kHealthThreadStack);
}

// Leaves diagfp_ usable in every case: an empty name or a failed open falls back to stderr, which
// is never closed here. The old stream is closed, so a caller must hand the new one to the library
// before the library writes again.
void netmon_thread::open_diag() {
  if (diagfp_ != nullptr && diagfp_ != stderr) std::fclose(diagfp_);
  diagfp_ = nullptr;
  int fd = diag_file_.empty() ? -1
                              : ::open(diag_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) diagfp_ = fdopen(fd, "a");
  if (diagfp_ == nullptr) {
    if (fd >= 0) ::close(fd);
    diagfp_ = stderr;
  }
  char ts[32];
  std::fprintf(diagfp_, "--------------------\n%s PID=%d start writing %s\n", stamp(ts, sizeof ts),
               static_cast<int>(getpid()), diag_file_.c_str());
  std::fflush(diagfp_);
  if (diagfp_ != stderr) fsync(fileno(diagfp_));
}

void netmon_thread::rotate_diag_if_due() {
  if (diagfp_ == nullptr || diagfp_ == stderr) return;
  long size = std::ftell(diagfp_);
  // The limit is in bytes: 102399 stays, 102400 rotates. A failed ftell gives -1 and also ends
  // here.
  if (size < kDiagWrapSize) return;
  rotate_log_generations(diag_file_, [](const std::string& file, const char* why) {
    nim_logf(1, "Cannot rename log file %s: %s\n", file.c_str(), why);
  });
  // After the renaming this closes the old stream and opens the file under its usual name; the
  // library is then given the new stream.
  open_diag();
  nmChangeDiagFp(diagfp_);
}

void netmon_thread::initIPv4(const std::string& diag_file, const sockaddr_in& local,
                             const std::vector<sockaddr_in>& locals, const std::vector<sockaddr_in>& remotes,
                             netmon_answer* answer) {
  // Must be compared before diag_file_ is overwritten, or a new file name would never be noticed.
  bool file_changed = diag_file != diag_file_;
  diag_file_ = diag_file;
  local_adapter_ = local;
  other_local_adapters_.assign(locals.begin(), locals.begin() + std::min<std::size_t>(locals.size(), kNetmonMapEntries));
  std::vector<sockaddr_in> pings(remotes.begin(), remotes.begin() + std::min<std::size_t>(remotes.size(), kNetmonMapEntries));
  nmSetPingIpList(pings.data(), static_cast<int>(pings.size()));
  // Cleared before the library calls below, since they may call map_address, which then rebuilds
  // the table from the new addresses and not the previous ones.
  map_built_ = false;
  int rc;
  if (is_first_init_ || diagfp_ == nullptr) {
    open_diag();
    rc = nmInit(&errfunc, &map_trampoline, diagfp_);
    nmChangeDiagFp(diagfp_);
    // Cleared only on success, so after a failed nmInit the next open initialises again instead of
    // reconfiguring a library that never started.
    if (rc == 0) is_first_init_ = false;
  } else {
    if (file_changed) {
      open_diag();
      nmChangeDiagFp(diagfp_);
    } else {
      rotate_diag_if_due();
    }
    rc = nmReconfigure();
  }
  if (rc != 0) {
    nim_logf(1, "Error in initializing netmon library. Code: %d\n", rc);
    *answer = make_netmon_answer(NIM_NETMON_INTERNAL_ERROR, rc, errno, "nmInit/nmReconfigure");
    return;
  }
  sockaddr_in probe = local;
  // Only tells whether the library knows the address. A found adapter is answered as unknown
  // because no probe has judged it yet.
  if (nmGetAdapterByPaddr(reinterpret_cast<const sockaddr*>(&probe)) != nullptr) {
    *answer = make_netmon_answer(NIM_NETMON_ADAPTER_UNKNOWN, 0, 0, "");
  } else {
    nim_logf(1, "Adapter is not configured (error in nmGetAdapterByPaddr())\n");
    *answer = make_netmon_answer(NIM_NETMON_ADAPTER_IS_MISCONFIGURED, 0, 0, "");
  }
}

void netmon_thread::rebuild_map() {
  const char* env = std::getenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS");
  if (diagfp_ != nullptr) {
    std::fprintf(diagfp_, "netmon_map_function: HA_NIM_NETMON_PING_LOCAL_ADAPTERS: [%s]\n", env != nullptr ? env : "");
    std::fflush(diagfp_);
  }
  // The values are compared exactly; an unset variable or any other text selects the default
  // strategy.
  if (env != nullptr && std::strcmp(env, "ALL_OTHERS") == 0)
    strategy_ = NMS_ALL;
  else if (env != nullptr && std::strcmp(env, "SAME_INTERFACE_TYPE") == 0)
    strategy_ = NMS_SAME_TYPE;
  else
    strategy_ = NMS_DEFAULT;
  map_count_ = 0;
  // The local adapter takes the first slot with id 1, which leaves room for at most 63 others.
  // Those get 0x40000001, the same low part with bit 30 set.
  map_Nmap_[map_count_++] = {local_adapter_.sin_addr.s_addr, 1};
  for (const sockaddr_in& a : other_local_adapters_) {
    if (map_count_ >= kNetmonMapEntries) break;
    map_Nmap_[map_count_++] = {a.sin_addr.s_addr, 0x40000001};
  }
  for (int i = map_count_; i < kNetmonMapEntries; ++i) map_Nmap_[i] = {0, -1};
  map_built_ = true;
}

// Gives the library an id for an address. Table entries return their stored id, or under
// NMS_SAME_TYPE one made from the interface name; unlisted addresses depend on the strategy alone.
int netmon_thread::map_address(const sockaddr_in* address, const char* interface_name) {
  if (!map_built_) rebuild_map();
  // Packs the first two characters of the name, the first in the low byte: "eth0" gives 0x7465. A
  // null or empty name gives 0, and a one-letter name has 0 in the high byte.
  auto type_number = [interface_name]() {
    int lo = interface_name != nullptr && interface_name[0] != '\0' ? static_cast<unsigned char>(interface_name[0]) : 0;
    int hi = lo != 0 ? static_cast<unsigned char>(interface_name[1]) : 0;
    return lo | (hi << 8);
  };
  for (int i = 0; i < map_count_; ++i) {
    if (map_Nmap_[i].addr != address->sin_addr.s_addr) continue;
    int id = map_Nmap_[i].net;
    // Replaces the low part by the interface type but keeps bit 30 of the entry. For "eth0" the
    // local adapter gets 0x7465 and another adapter 0x40007465.
    if (strategy_ == NMS_SAME_TYPE) id = type_number() | (map_Nmap_[i].net & 0x40000000);
    if (diagfp_ != nullptr) {
      std::fprintf(diagfp_, "netmon_map_function: address 0x%x (%s) FOUND. ID 0x%x\n",
                   static_cast<unsigned>(address->sin_addr.s_addr), interface_name != nullptr ? interface_name : "",
                   static_cast<unsigned>(id));
      std::fflush(diagfp_);
    }
    return id;
  }
  // The address is not in the table. The default strategy refuses it with -1; the other two give
  // it an id with bit 30 set, like the other local adapters.
  switch (strategy_) {
    case NMS_ALL: return 0x40000001;
    case NMS_SAME_TYPE: return type_number() | 0x40000000;
    default: return -1;
  }
}

void netmon_thread::queue_mission(netmon_action_t action) {
  auto* m = new netmon_mission{action, timeval{0, 0}};
  // Read here, on the calling thread, so the health thread works with a copy and need not touch
  // the remote adapter. The mission then belongs to the queue until run takes it over.
  if (detection_time_) m->detection_time = detection_time_();
  work_for_netmon_.queueElement(m);
}

// Begins or continues polling. A request already in progress is only logged; the mission is still
// queued, and the state becomes dispatched, so the next answer handled schedules another probe.
void netmon_thread::activate() {
  if (is_dispatched()) nim_logf(2, "Dispatching netmon request while another in progress.\n");
  request_state_ = NIM_NETMON_REQ_STATE_DISPATCHED;
  queue_mission(NIM_NETMON_FIND_ADAPTER_STATUS);
}

// Asks for a single answer and ends polling: a pending poll timer is cancelled, and the answer
// leads to idle instead of a new schedule. Unlike activate it queues nothing while a request is in
// progress, whose answer then serves.
void netmon_thread::invoke_once() {
  if (request_state_ == NIM_NETMON_REQ_STATE_SCHED || request_state_ == NIM_NETMON_REQ_STATE_IDLE) {
    if (request_state_ == NIM_NETMON_REQ_STATE_SCHED && main_thread_timer_p != nullptr)
      main_thread_timer_p->unschedule(netmon_timer_id_);
    netmon_timer_id_ = 0;
    request_state_ = NIM_NETMON_REQ_STATE_DISPATCHED_ONCE;
    queue_mission(NIM_NETMON_FIND_ADAPTER_STATUS);
  } else {
    nim_logf(2, "Dispatching netmon request while another in progress.\n");
  }
}

void netmon_thread::netmon_sched_fct(void* self_ptr) {
  auto* self = static_cast<netmon_thread*>(self_ptr);
  self->netmon_timer_id_ = 0;
  // The state is tested again, so a timer that fires after polling was stopped starts no probe.
  if (self->request_state_ == NIM_NETMON_REQ_STATE_SCHED) self->activate();
}

void netmon_thread::schedule() {
  request_state_ = NIM_NETMON_REQ_STATE_SCHED;
  if (main_thread_timer_p != nullptr)
    netmon_timer_id_ = main_thread_timer_p->delta_schedule(&netmon_thread::netmon_sched_fct, this, nim_now(),
                                                           timeval{kNetmonPollSeconds, 0});
}

// Stops polling but does not recall a mission already queued. Its answer is still taken by
// handle_response, which finds the idle state and schedules nothing.
void netmon_thread::deactivate() {
  if (request_state_ == NIM_NETMON_REQ_STATE_SCHED && main_thread_timer_p != nullptr)
    main_thread_timer_p->unschedule(netmon_timer_id_);
  netmon_timer_id_ = 0;
  request_state_ = NIM_NETMON_REQ_STATE_IDLE;
}

// Goes through the queue so that nmClose runs on the thread that uses the library, not under a
// probe in progress.
void netmon_thread::close() { queue_mission(NIM_NETMON_DISCONNECT); }

// Does not wait: with no answer queued it returns false and leaves *answer as it was. Otherwise it
// copies the answer and frees the one queue_response allocated.
bool netmon_thread::get_response(netmon_answer* answer) {
  void* element = nullptr;
  if (!result_from_netmon_.tryDequeElement(&element)) return false;
  auto* a = static_cast<netmon_answer*>(element);
  *answer = *a;
  delete a;
  return true;
}

void netmon_thread::handle_response(bool send_notification) {
  netmon_answer answer{};
  if (!get_response(&answer)) return;
  nim_logf(4, "netmon response: %d\n", answer.response);
  // Only the response kind is compared, so an answer with the same kind but another code is not
  // reported again.
  if (answer.response != last_answer_.response) {
    nim_logf(2, "netmon response: %s\n", netmon_response_string(answer.response));
    if (send_notification && on_status_) on_status_(answer);
  }
  // Stored whether or not it was reported, because the heartbeat check reads the last answer even
  // when notification is off.
  last_answer_ = answer;
  // The next poll is scheduled only once an answer has arrived, so the 4 seconds count from its
  // handling and probes do not pile up.
  if (request_state_ == NIM_NETMON_REQ_STATE_DISPATCHED)
    schedule();
  else if (request_state_ == NIM_NETMON_REQ_STATE_DISPATCHED_ONCE)
    request_state_ = NIM_NETMON_REQ_STATE_IDLE;
}

bool netmon_thread::wait_until_thread_idle() {
  for (int i = 0; i < 8; ++i) {
    // Both tests are needed: a mission still in the queue has not set the working flag yet.
    if (!is_netmon_thread_working_.load() && work_for_netmon_.numElements() == 0) return true;
    sleep(1);
  }
  return !is_netmon_thread_working_.load();
}

void netmon_thread::queue_response(const netmon_answer& answer) {
  // The answer is queued before the count is raised, so a main thread woken by the count finds it
  // there.
  result_from_netmon_.queueElement(new netmon_answer(answer));
  attentionSemaphore.incrementCount();
}

void* netmon_thread::thread_main(void* self) {
  static_cast<netmon_thread*>(self)->run();
  return nullptr;
}

void netmon_thread::run() {
  for (;;) {
    void* element = nullptr;
    work_for_netmon_.dequeElement(&element);
    std::unique_ptr<netmon_mission> mission(static_cast<netmon_mission*>(element));
    nim_logf(4, "netmon_thread_main: got a netmon request.\n");
    nim_logf(4, "Adapter detection time: %d.%06d sec.\n", static_cast<int>(mission->detection_time.tv_sec),
             static_cast<int>(mission->detection_time.tv_usec));
    switch (mission->action) {
      case NIM_NETMON_DISCONNECT:
        is_netmon_thread_working_.store(true);
        nmClose();
        nim_logf(2, "Netmon thread: file descriptors closed.\n");
        is_netmon_thread_working_.store(false);
        break;
      case NIM_NETMON_EXIT:
        return;
      case NIM_NETMON_FIND_ADAPTER_STATUS:
        is_netmon_thread_working_.store(true);
        find_status(*mission);
        // With more missions waiting the flag stays set, so the thread does not look idle between
        // two of them.
        if (work_for_netmon_.numElements() == 0) is_netmon_thread_working_.store(false);
        break;
      default:
        nim_logf(1, "Invalid request from main thread to netmon thread: %d\n", mission->action);
        pause_ms(500);
    }
  }
}

// Queues exactly one answer on each path, early returns included. The main thread leaves its
// dispatched state only through an answer, so a path without one would stall polling and single
// requests.
void netmon_thread::find_status(const netmon_mission& mission) {
  rotate_diag_if_due();
  if (nmPoll() == 1) {
    int rc = nmReconfigure();
    if (rc != 0) {
      queue_response(make_netmon_answer(NIM_NETMON_INTERNAL_ERROR, rc, errno, "nmReconfigure"));
      return;
    }
  }
  const timeval& d = mission.detection_time;
  // Fast polling is for detection times above 0 and up to exactly 5 seconds; 0 or 5.000001 is
  // slow. Four attempts then wait 0.8 seconds in total instead of 3.2, so the answer comes within
  // a short detection time more easily.
  bool fast = (d.tv_sec > 0 || d.tv_usec > 0) && (d.tv_sec < 5 || (d.tv_sec == 5 && d.tv_usec == 0));
  nim_logf(4, "fast_poll = %d\n", fast ? 1 : 0);
  bool answered = false;
  int status = NMSTATUS_UNKNOWN;
  // Only down and unknown are tried again; up or an unexpected status ends the loop at once.
  for (int attempt = 1; attempt <= 4 && !answered; ++attempt) {
    pause_ms(fast ? 200 : 800);
    if (nmPoll() == 1) {
      int rc = nmReconfigure();
      if (rc != 0) {
        queue_response(make_netmon_answer(NIM_NETMON_INTERNAL_ERROR, rc, errno, "nmReconfigure"));
        return;
      }
    }
    sockaddr_in local = local_adapter_;
    // Looked up in each attempt, after any reconfigure, rather than kept from the attempt before.
    nmAdapterTag* adapter = nmGetAdapterByPaddr(reinterpret_cast<const sockaddr*>(&local));
    if (adapter == nullptr) {
      queue_response(make_netmon_answer(NIM_NETMON_ADAPTER_IS_MISCONFIGURED, 0, 0, ""));
      nmReconfigure();
      return;
    }
    // Asked anew each time, so a change of the setting takes effect with the next attempt.
    bool flags_only = adapter_flags_only_ ? adapter_flags_only_() : false;
    status = nmAdapterGetStatusNP(adapter, flags_only ? 1 : 0);
    char ts[32];
    if (diagfp_ != nullptr) {
      std::fprintf(diagfp_, "%s nmAdapterGetStatus() returned %d\n", stamp(ts, sizeof ts), status);
      std::fflush(diagfp_);
    }
    if (status == NMSTATUS_UP) {
      queue_response(make_netmon_answer(NIM_NETMON_ADAPTER_IS_UP, status, 0, ""));
      answered = true;
    } else if (status != NMSTATUS_DOWN && status != NMSTATUS_UNKNOWN) {
      queue_response(make_netmon_answer(NIM_NETMON_INTERNAL_ERROR, status, errno, "nmAdapterGetStatus"));
      answered = true;
    }
    if (diagfp_ != nullptr) {
      std::fprintf(diagfp_, "%s Attempt %d: adapter %s\n", stamp(ts, sizeof ts), attempt,
                   status == NMSTATUS_UP ? "succeeded" : "failed");
      std::fflush(diagfp_);
    }
  }
  // The status of the fourth attempt decides: three times down and then unknown is answered as no
  // traffic, while down at the end is answered as down.
  if (!answered)
    queue_response(make_netmon_answer(status == NMSTATUS_UNKNOWN ? NIM_NETMON_ADAPTER_NO_TRAFFIC
                                                                  : NIM_NETMON_ADAPTER_IS_DOWN,
                                      status, 0, ""));
}
