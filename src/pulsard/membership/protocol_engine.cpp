#include "pulsard/membership/protocol_engine.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>

#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/group_ring.h"
#include "pulsard/protocol/member_order.h"
#include "hb_common/util/fatal.h"

namespace {

// The engine whose operation is running on this thread (the ordering lookups and the
// instance clock of the shared protocol code are process-wide functions).
thread_local ProtocolEngine* g_current_engine = nullptr;

}  // namespace

EngineScope::EngineScope(ProtocolEngine& e) : saved_(g_current_engine) {
  g_current_engine = &e;
  set_defined_addr_lookup(&ProtocolEngine::defined_addr_for_ordering);
}

EngineScope::~EngineScope() { g_current_engine = saved_; }

std::uint32_t ProtocolEngine::defined_addr_for_ordering(std::uint32_t address) {
  ProtocolEngine* e = g_current_engine;
  return e != nullptr ? e->lookup_defined_addr(address) : address;
}

// The instance clock of the current engine: instance numbers come from its time of
// day, and waiting for the next second goes through its clock.
void ProtocolEngine::instance_clock_now(timeval& t) {
  ProtocolEngine* e = g_current_engine;
  if (e != nullptr)
    t = e->clock_->wall_now();
  else
    GET_TIME_OF_DAY(t);
}

void ProtocolEngine::instance_clock_sleep(long usec) {
  ProtocolEngine* e = g_current_engine;
  if (e != nullptr) e->clock_->sleep_usec(usec);
}

const InstanceClock& ProtocolEngine::instance_clock() {
  static const InstanceClock clock{&ProtocolEngine::instance_clock_now, &ProtocolEngine::instance_clock_sleep};
  return clock;
}

ProtocolEngine::ProtocolEngine(const EngineWiring& w, const EngineSettings& settings)
    : clock_(w.clock),
      modules_(w.modules),
      log_(w.log),
      hooks_(w.hooks),
      adapters_(w.adapters),
      interfaces_(w.interfaces),
      signer_(w.signer),
      fragmenter_(w.fragmenter),
      hb_store_(w.heartbeat_store),
      settings_(settings) {
  PULSAR_ASSERT(clock_ != nullptr && modules_ != nullptr);
  if (log_ == nullptr) {
    own_log_ = std::make_unique<ProtocolLog>();
    log_ = own_log_.get();
  }
  if (hooks_ == nullptr) {
    own_hooks_ = std::make_unique<ProtocolHooks>();
    hooks_ = own_hooks_.get();
  }
  if (signer_ == nullptr) {
    own_signer_ = std::make_unique<PacketSigner>();
    signer_ = own_signer_.get();
  }
  if (fragmenter_ == nullptr) {
    own_fragmenter_ = std::make_unique<CommitFragmenter>();
    fragmenter_ = own_fragmenter_.get();
  }
  if (hb_store_ == nullptr) {
    own_hb_store_ = std::make_unique<HeartbeatStore>(signer_->sig_overhead());
    hb_store_ = own_hb_store_.get();
  }
  daemon_timer_p = std::make_unique<Timer>(10);
  am_group.set_timer_list(daemon_timer_p.get());
  for (int i = 0; i < kMaxOffsets; ++i) {
    send_receive_enabled[i] = 1;
    broadcast_enabled[i] = 1;
    net_broadcast_enabled[i] = Hb_True;
  }
  my_node_number = settings_.my_node_number;
  for (int i = 0; i < kMaxOffsets; ++i) timer_args_[i] = offset_timer_arg{this, i};
  init_daemonwide_time_intervals(dw, settings_.default_fibrillate);
  Tcompute_resources = now();
}

ProtocolEngine::~ProtocolEngine() { cleanup_refresh_proc(); }

namespace {

// The whole line, however long: a member list of a large group runs to many kilobytes,
// and a fixed buffer would cut the members an operator looks for.
std::string vformat(const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[1024];
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  std::string out;
  if (n >= static_cast<int>(sizeof small)) {
    out.resize(static_cast<std::size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  } else if (n > 0) {
    out.assign(small, static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

}  // namespace

void ProtocolEngine::info(int catalog, const char* fmt, ...) {
  if (!log_->info_enabled(catalog)) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  log_->info(CurAdap, catalog, text);
}

void ProtocolEngine::report(const char* function, int catalog, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const msg_args args = capture_msg_args(fmt, ap);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  log_->error_args(CurAdap, function, catalog, text, args);
}

void ProtocolEngine::trace(const char* function, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  log_->trace(CurAdap, function, text);
}

void ProtocolEngine::drop(const char* function, const char* fmt, ...) {
  ++dropped_packets_;
  // What peers send must not wrap the log: beyond a share, drops are only counted.
  unsigned long left_out = 0;
  if (!drop_log_.allow(left_out)) return;
  if (left_out > 0) trace(function, "%lu more packets were dropped without a line of their own.\n", left_out);
  va_list ap;
  va_start(ap, fmt);
  const std::string text = vformat(fmt, ap);
  va_end(ap);
  log_->trace(CurAdap, function, text);
}

// A time or interval as the interval printer gives it: seconds and milliseconds, or
// MAXTIME for a deadline that does not run.
void ProtocolEngine::time_line(const char* label, const timeval& t) {
  if (t.tv_sec == kNeverSeconds)
    info(682, "%s = MAXTIME.\n", label);
  else
    info(917, "%s = (%ld.%03ld) seconds.\n", label, static_cast<long>(t.tv_sec), static_cast<long>(t.tv_usec / 1000));
}

// Index and id, two members a line (the group print of every member list).
std::string ProtocolEngine::group_text(const GSid_array& g) {
  std::string out;
  const int n = GSid_array_count(g);
  for (int i = 0; i < n; ++i) {
    out += "\t" + std::to_string(i) + " " + gsid_text(g.id[i]);
    if (i % 2 == 1) out += "\n";
  }
  if (n % 2 == 1) out += "\n";
  return out;
}

// Index, id and hardware address, one member a line (lists of members asked again).
std::string ProtocolEngine::group_hw_text(const GSid_array& g) {
  std::string out;
  const int n = GSid_array_count(g);
  for (int i = 0; i < n; ++i) {
    const std::string hw = hooks_->hardware_address(g.id[i].w[0]);
    out += "\t" + std::to_string(i) + " " + gsid_text(g.id[i]) + " " + (hw.empty() ? "[arp entry not found]" : hw) +
           "\n";
  }
  return out;
}
