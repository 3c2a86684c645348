/*
 * Runs one network interface module process per adapter and carries the daemon's commands to it
 * and its messages back. A control is registered by its constructor, filled in by init, given a
 * process, socket and two threads by run, and connected by open; heartbeating, monitoring and
 * sending need that connection. Commands go through one queue to the send thread, and incoming
 * messages wait in another until check_incoming_packets handles them. Ending takes two passes
 * through shutdown: the first stops the threads and waits for the process, and the second, entered
 * from check_dead_nim once the process is gone, restarts it or gives up. The free functions at the
 * end apply these steps across the registry.
 */
#include "pulsard/nim/nim_control.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <glob.h>
#include <thread>

#include "pulsard/config/machines_list_reader.h"
#include "pulsard/nim/nim_path_check.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/nim/nim_context.h"
#include "pulsard/nim/nim_handlers_daemon.h"
#include "pulsard/nim/nim_process.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "hb_common/util/byte_order.h"
#include "hb_common/util/timer_time.h"
#include "hb_common/util/address_text.h"

namespace {

constexpr const char* kVersion = "1.41";
// Shutdown queues this marker so that a send thread blocked on an empty queue gets an element.
// Code that empties packets_to_nim_ must compare with it before deleting, because it points at no
// object.
void* const kStopMarker = reinterpret_cast<void*>(1);  // never a message address

// Only a whole positive decimal number is accepted: "20" gives 20, while "20s", "0", "-3", an
// empty value and an unset variable all give the default.
long positive_env(const char* name, long dflt) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return dflt;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n > 0) ? n : dflt;
}

// Anything below a millisecond is cut off, not rounded: {2, 500000} gives 2500, and {0, 999} gives
// 0.
unsigned msec_of(const timeval& t) { return static_cast<unsigned>(t.tv_sec * 1000 + t.tv_usec / 1000); }

}  // namespace

// --- process-wide state -------------------------------------------------------------

nim_context_t& nim_ctx() {
  // A function-local static is built on first use, so other static objects may call this during
  // their own construction without depending on link order.
  static nim_context_t c;
  return c;
}

// Dereferences the stored pointer without a check, so nim_control_init must have run before
// anything here that reaches the daemon through the hooks.
nim_daemon_hooks& nim_hooks() { return *nim_ctx().hooks; }

std::string nim_dotted(std::uint32_t addr) {
  return dotted_address(addr);
}

const char* nim_prog() { return pulsar_log_ctx().progname.c_str(); }

void nim_control_init(nim_daemon_hooks* hooks, const nim_timing& timing) {
  nim_ctx().hooks = hooks;
  nim_ctx().timing = timing;
}

const std::string& nim_socket_dir() {
  nim_context_t& c = nim_ctx();
  // The flag is set before the attempt, so a failed mkdtemp is reported once and later calls
  // return the empty string without trying again. Only nim_remove_socket_dir clears the flag.
  if (c.socket_dir_tried) return c.socket_dir;
  c.socket_dir_tried = true;
  // A directory of the daemon's own (mkdtemp, mode 0700) rather than sockets named
  // straight in HB_SOCKETDIR or /tmp: in a directory others may write, anyone could
  // take a module's socket name first, or connect to it, before the module does.
  const char* base = std::getenv("HB_SOCKETDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + pulsar_log_ctx().group_name + ".nim.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in a zero byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    print_error("NIM_control::run", 276, nim_prog(), log_current_offset(), "<socket directory>", "mkdtemp", tmpl.c_str(),
                errno, 0);
    return c.socket_dir;
  }
  (void)::chmod(buf.data(), 0700);
  c.socket_dir = buf.data();
  return c.socket_dir;
}

void nim_remove_socket_dir() {
  nim_context_t& c = nim_ctx();
  // Without this test a directory that was never made would pass an empty path to remove_all. The
  // error_code form keeps a failed removal from throwing, and clearing both fields afterwards lets
  // the next nim_socket_dir call make a new directory.
  if (!c.socket_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(c.socket_dir, ec);
  }
  c.socket_dir.clear();
  c.socket_dir_tried = false;
}

// --- construction and registry ---------------------------------------------------------

NIM_control::NIM_control() {
  // Non-blocking, so that run can drain the counter with reads until one fails instead of hanging
  // on an empty one.
  receive_wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  packets_to_nim_ = std::make_unique<SafeQueue>();
  packets_from_nim_ = std::make_unique<SafeQueue>();
  are_you_alive_period_ = {positive_env("HA_NIM_ARE_YOU_ALIVE_PERIOD", 15), 0};
  dead_counter_threshold_ = static_cast<int>(positive_env("HA_NIM_DEAD_COUNTER_THRESHOLD", 3));
  nim_context_t& c = nim_ctx();
  // The lowest free slot is reused before the table grows. With slots 1 to 3 taken, last_elem is
  // 4; if the control in slot 2 is deleted, the next one takes slot 2 and last_elem stays 4. Slot
  // 0 is skipped, as in the walks below.
  int slot = -1;
  for (int i = 1; i < c.last_elem; ++i)
    if (c.registry[i] == nullptr) {
      slot = i;
      break;
    }
  if (slot < 0) {
    PULSAR_CHECK(c.last_elem < kNimControlSlots);
    slot = c.last_elem++;
  }
  c.registry[slot] = this;
  my_index_ = slot;
}

// A control may be deleted only in these two states, which shutdown reaches after joining the
// threads; otherwise a thread could still be using the queues freed here.
NIM_control::~NIM_control() {
  PULSAR_CHECK(state_ == NIM_STATE_DEL_OBJECT || state_ == NIM_STATE_NO_NIM);
  if (state_ != NIM_STATE_NO_NIM)
    pulsar_imsg(874, nim_prog(), static_cast<long>(network_offset_), interface_name_, my_index_);
  void* m = nullptr;
  while (packets_from_nim_->tryDequeElement(&m)) {
    auto* msg = static_cast<NIM_message*>(m);
    // The message does not free its handlers, so they are deleted separately, and first, while the
    // message can still give their address.
    delete static_cast<nim_handlers_daemon*>(msg->get_handlers());
    delete msg;
  }
  while (packets_to_nim_->tryDequeElement(&m))
    if (m != kStopMarker) delete static_cast<NIM_message*>(m);
  // Frees the slot for a later control and takes this one out of the registry walks.
  nim_ctx().registry[my_index_] = nullptr;
  if (receive_wake_fd_ >= 0) ::close(receive_wake_fd_);
  magic_ = 0;
}

NIM_control* nim_control_get_first() {
  nim_context_t& c = nim_ctx();
  for (int i = 1; i < c.last_elem; ++i)
    if (c.registry[i]) return c.registry[i];
  return nullptr;
}

// The walk continues from the index stored in x, so a loop that may delete x has to fetch the next
// control beforehand. Controls added in higher slots during a walk are still visited.
NIM_control* nim_control_get_next(NIM_control* x) {
  nim_context_t& c = nim_ctx();
  for (int i = x->index() + 1; i < c.last_elem; ++i)
    if (c.registry[i]) return c.registry[i];
  return nullptr;
}

bool NIM_control::state_is(std::initializer_list<nim_control_state_t> states) const {
  for (nim_control_state_t s : states)
    if (state_ == s) return true;
  return false;
}

// Only logs. The callers return right after it, so a command given in the wrong state is dropped
// with the state unchanged.
void NIM_control::unexpected_state(const char* operation) {
  pulsar_imsg(871, nim_prog(), static_cast<long>(network_offset_), operation, get_nim_state_str(state_));
}

// Zero stands for "no timer", and the id is cleared after unscheduling, so cancelling twice or
// cancelling a timer that was never started does nothing.
void NIM_control::cancel_timer(timer_id_t& id) {
  if (id != 0) nim_hooks().timers().unschedule(id);
  id = 0;
}

// --- init and run --------------------------------------------------------------------

void NIM_control::init(int adap) {
  nim_daemon_hooks& h = nim_hooks();
  network_offset_ = adap;
  std::snprintf(interface_name_, sizeof interface_name_, "%.15s", h.own_interface_name(adap).c_str());
  if (h.is_non_ip(adap)) {
    std::snprintf(device_name_, sizeof device_name_, "%s", h.own_device_name(adap).c_str());
    addrtype_ = NIM_ADDR_DEVICE;
  } else {
    device_name_[0] = '\0';
    addrtype_ = NIM_ADDR_IPV4;
  }
  // The tables of local interfaces and module types are asked first, and both lookups must
  // succeed. If either fails, the path and parameters come from the configuration, but the
  // interface name found for the client adapter is kept.
  bool chosen = false;
  std::string path, why;
  std::string iface;
  if (h.client_adapter_interface(h.own_address(adap), iface)) {
    std::snprintf(interface_name_, sizeof interface_name_, "%.15s", iface.c_str());
    char nim_name[kNimNameLen];
    char type_path[kNimPathLen], para[kNimParaLen];
    if (h.nim_locals().get_by_interface_name(interface_name_, nim_name, sizeof nim_name) &&
        h.nim_types().get_by_name(nim_name, type_path, sizeof type_path, para, sizeof para)) {
      path = type_path;
      std::snprintf(parameters_, sizeof parameters_, "%s", para);
      chosen = true;
    }
  }
  if (!chosen) {
    path = h.configured_nim_path(adap);
    std::snprintf(parameters_, sizeof parameters_, "%s", h.configured_nim_parameters(adap).c_str());
  }
  // The program runs as root, whichever table named it: nothing is run rather than a
  // module others could have replaced.
  if (!nim_path_acceptable(path, &why)) {
    print_trace_text("NIM_control", ("interface module " + path + " refused: " + why).c_str());
    path = kNoNimDefined;
  } else if (path.empty() && !chosen) {
    // The default IP module applies only when the path came from the configuration and was empty.
    // A non-IP adapter has no such default and gets kNoNimDefined.
    path = h.is_non_ip(adap) ? kNoNimDefined : kDefaultIpNimPath;
  }
  std::snprintf(pathname_, sizeof pathname_, "%s", path.c_str());
  // Controls on the same interface must not share a log file. Starting from 0, with two others
  // holding 0 and 1, the loop moves this one to 1 and then to 2, which gives a name ending in
  // ".2". A number of 0 adds no suffix.
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if (c != this && std::strcmp(c->interface_name_, interface_name_) == 0 && c->logfile_seqno_ >= logfile_seqno_)
      logfile_seqno_ = c->logfile_seqno_ + 1;
  const pulsar_log_context& ctx = pulsar_log_ctx();
  if (logfile_seqno_ < 1)
    std::snprintf(logfile_name_, sizeof logfile_name_, "nim.%s.%s", ctx.group_name.c_str(), interface_name_);
  else
    std::snprintf(logfile_name_, sizeof logfile_name_, "nim.%s.%s.%d", ctx.group_name.c_str(), interface_name_,
                  logfile_seqno_);
  if (!ctx.spname.empty()) {
    std::size_t n = std::strlen(logfile_name_);
    // Appends in the space left after the existing name, so a long name is cut short rather than
    // written past the buffer.
    std::snprintf(logfile_name_ + n, sizeof logfile_name_ - n, ".%s", ctx.spname.c_str());
  }
}

// Only a failed attribute init or a failed pthread_create makes this return false; a refused scope
// or detach setting is logged and the thread is still started. The thread receives this control as
// its argument, so the control must live until shutdown has joined it.
bool NIM_control::create_nim_thread(pthread_t* tid, void* (*fn)(void*)) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_init", static_cast<long>(rc));
    return false;
  }
  if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
    pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setscope", static_cast<long>(rc));
  if ((rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE)) != 0)
    pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_attr_setdetachstate", static_cast<long>(rc));
  // The threads log through queued pieces; 64 KiB leaves room for the formatting.
  (void)pthread_attr_setstacksize(&attr, 65536);
  rc = pthread_create(tid, &attr, fn, this);
  bool ok = rc == 0;
  if (!ok)
    pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                "pthread_create", static_cast<long>(rc));
  pthread_attr_destroy(&attr);
  return ok;
}

void NIM_control::run() {
  // A non-zero pid_ means an earlier process has not been accounted for yet. Starting another
  // would lose its pid, and with it the only way to collect its exit status.
  PULSAR_CHECK(pid_ == 0);
  nim_daemon_hooks& h = nim_hooks();
  threads_should_exit_ = false;
  // The wake of the last shutdown, if any, is spent.
  if (receive_wake_fd_ >= 0) {
    std::uint64_t spent = 0;
    // Each read returns the counter and resets it to zero, and the next one fails because the
    // descriptor is non-blocking. A wake left over from the last shutdown would otherwise reach
    // the new receive thread at once.
    while (::read(receive_wake_fd_, &spent, sizeof spent) > 0) {
    }
  }
  const std::string& dir = nim_socket_dir();
  const char* level = std::getenv("HB_NIM_LOG_LEVEL");
  realm r = h.daemon_realm();
  nim_launch launch = build_nim_launch(pathname_, parameters_, level ? level : "", logfile_name_,
                                       r == realm::TELVO ? "TELVO" : r == realm::FELK ? "FELK" : "CLUSTER", dir);
  int fork_errno = 0;
  pid_t pid = spawn_nim(launch, fork_errno);
  if (pid < 0) {
    // Logged once per control, so a fork that keeps failing across restarts does not fill the
    // error log. The message after this block is still written each time.
    if (!open_error_log_) {
      Hb_FFDC_Id fid;
      int zero = 0;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_OPEN_ERROR_ER, 1, fid, nullptr,
                          {{20, interface_name_}, {10, "SYSCALL"}, {30, "fork"}, {4, &fork_errno}, {4, &zero}});
      print_error("NIM_control::run", 276, nim_prog(), static_cast<long>(network_offset_), interface_name_, "SYSCALL",
                  "fork", fork_errno, 0);
      open_error_log_ = true;
    }
    pulsar_imsg(739, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__), "fork", -1L,
                static_cast<long>(fork_errno));
    pid_ = 1;  // counted as an ended process at the next check
  } else {
    pid_ = pid;
  }
  version_ = kNimVersion;
  // The values 0 and 1 are not real children here: 0 means no process and 1 a failed fork. The
  // socket name contains the pid, so the NIM_comm can only be made after the spawn, and
  // expect_peer has to be told the pid before the threads start using it.
  if (pid_ > 1) {
    std::string path = nim_comm_socket_name(dir.c_str(), pathname_, pid_);
    nim_comm_status_t status = NIM_COMM_STAT_OK;
    int error = 0;
    nim_comm_ = std::make_unique<NIM_comm>(0, path.c_str(), status, error);
    nim_comm_->expect_peer(pid_);
    if (status != NIM_COMM_STAT_OK) {
      nim_comm_stat_ = status;
      nim_comm_error_code_ = error;
      print_error("NIM_control::run", 276, nim_prog(), static_cast<long>(network_offset_), interface_name_, "NIM_comm",
                  path.c_str(), static_cast<int>(status), error);
    }
  }
  state_ = NIM_STATE_NOT_CONNECTED;
  alive_counter_ = not_alive_counter_ = 0;
  const nim_timing& t = nim_ctx().timing;
  // Scheduled even when the fork failed, because check_dead_nim is what turns a pid_ of 1 into a
  // counted death and a further attempt.
  waiting_for_death_timer_id_ = h.timers().delta_schedule(check_dead_nim_timer_fct, this, h.now(), t.dead_check);
  pending_disable_timer_id_ = 0;
  is_socket_ready_ = false;
  nim_msg_error_cnt_ = 0;
  is_send_thread_created_ = is_rcv_thread_created_ = false;
  // Started last, after the exit flag, the wake descriptor and the connection are all in their new
  // state. After a failed fork there is no connection, so no thread is started and queue_command
  // drops whatever it is given.
  if (nim_comm_) {
    is_send_thread_created_ = create_nim_thread(&send_thread_id_, nim_send_thread_main);
    is_rcv_thread_created_ = create_nim_thread(&rcv_thread_id_, nim_receive_thread_main);
  }
}

// --- commands ---------------------------------------------------------------------

std::unique_ptr<NIM_message> NIM_control::new_command() {
  return std::make_unique<NIM_message>(nim_comm_.get(), kNimMessageSize, nullptr);
}

// Takes ownership of the message. Once released into the queue it belongs to whoever takes it out,
// which is the send thread or one of the draining loops in shutdown and the destructor. A message
// that cannot be queued is freed on return, and callers get no result, so they change their own
// state either way.
void NIM_control::queue_command(std::unique_ptr<NIM_message> m, const char* /*name*/) {
  nim_message_stat_t s;
  if (m->is_error(s)) {
    print_error("NIM_control", 273, nim_prog(), static_cast<long>(network_offset_), static_cast<int>(s), errno);
    return;
  }
  if (!nim_comm_ || !is_send_thread_created_) return;  // nobody would send it
  packets_to_nim_->queueElement(m.release());
}

// The address goes in as it is, already in network order, while the port is taken in host order
// and converted. A negative port selects the daemon's heartbeat port.
sockaddr_in NIM_control::daemon_address(std::uint32_t addr, int port) const {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port < 0 ? nim_hooks().hb_socket() : port));
  a.sin_addr.s_addr = addr;
  return a;
}

void NIM_control::open(int adap) {
  nim_daemon_hooks& h = nim_hooks();
  // An open by any route replaces a pending retry; otherwise the retry timer would later fire on a
  // control that is already connecting.
  if (is_retrying_open_) {
    cancel_timer(open_retry_timer_id_);
    is_retrying_open_ = false;
  }
  network_offset_ = adap;
  if (!state_is({NIM_STATE_NOT_CONNECTED})) {
    unexpected_state("open");
    return;
  }
  nim_open_data_t d{};
  d.min_packet_size = PACKET_HEADER_SIZE;
  d.max_packet_size = PACKET_MAX_SIZE;
  d.num_send_retries = 4;
  d.bcast_enabled = h.broadcast_enabled(adap) ? 1 : 0;
  // Serial links with one configured node have nobody to answer a ping.
  d.no_ping = h.is_non_ip(adap) && h.single_configured_node(adap) ? 1 : 0;
  current_address_ = h.own_address(adap);
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_open_nonIP_cmd(version_, device_name_, &d);
  } else {
    PULSAR_CHECK(addrtype_ == NIM_ADDR_IPV4);
    sockaddr_in local = daemon_address(current_address_);
    std::vector<sockaddr_in> locals, remotes;
    char base[kNetNameLen], other_base[kNetNameLen];
    get_net_basename(h.network_name(adap).c_str(), base);
    // Collects the daemon's other local addresses whose network has the same base name, so the
    // module knows which addresses on that network are its own host's. Offsets that are unused or
    // have no address are left out.
    for (int o = 0; o < kMaxNetworks; ++o) {
      if (o == adap) continue;
      std::uint32_t a = h.own_address(o);
      if (a == UNKNOWN_IP_ADDR || !h.offset_in_use(o)) continue;
      if (std::strcmp(get_net_basename(h.network_name(o).c_str(), other_base), base) == 0)
        locals.push_back(daemon_address(a));
    }
    for (std::uint32_t a : h.ping_addresses(adap)) remotes.push_back(daemon_address(a));
    m->pack_open_IPv4_cmd(version_, &local, static_cast<int>(locals.size()), locals.data(),
                          static_cast<int>(remotes.size()), remotes.data(), &d);
  }
  queue_command(std::move(m), "open");
  // The answer comes later through the incoming queue, so the control waits in NIM_STATE_WAIT_OPEN
  // with a timer running. If shutdown comes first, it sees that state and cancels this timer.
  open_response_timer_id_ =
      h.timers().delta_schedule(no_response_open_timer_fct, this, h.now(), nim_ctx().timing.open_response);
  state_ = NIM_STATE_WAIT_OPEN;
}

void NIM_control::start_hb(int hb_pack_len, const char* hb_msg) {
  nim_daemon_hooks& h = nim_hooks();
  start_hb(hb_pack_len, hb_msg, ADDRESS_OF_ID(h.downstream_neighbor(network_offset_)),
           h.hb_send_interval(network_offset_));
}

void NIM_control::start_hb(int hb_pack_len, const char* hb_msg, std::uint32_t to_address, timeval interval) {
  if (!state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) {
    unexpected_state("start_hb");
    return;
  }
  // The old heartbeat has to stop before current_downstream_neighbor_ is overwritten below,
  // because stop_hb addresses its command to the neighbour stored there.
  if (is_heartbeating_) stop_hb();
  nim_hb_send_info_t info{msec_of(interval)};
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_start_hb_nonIP(version_, hb_pack_len, hb_msg, &info);
  } else {
    sockaddr_in dest = daemon_address(to_address);
    m->pack_start_hb_IPv4(version_, &dest, hb_pack_len, hb_msg, &info);
  }
  queue_command(std::move(m), "start_hb");
  current_downstream_neighbor_ = to_address;
  is_heartbeating_ = true;
  state_ = NIM_STATE_HEARTBEATING;
}

void NIM_control::stop_hb() {
  if (!(state_ == NIM_STATE_HEARTBEATING && is_heartbeating_)) return;
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_stop_hb_nonIP(version_);
  } else {
    sockaddr_in dest = daemon_address(current_downstream_neighbor_);
    m->pack_stop_hb_IPv4(version_, &dest);
  }
  queue_command(std::move(m), "stop_hb");
  current_downstream_neighbor_ = UNKNOWN_IP_ADDR;
  is_heartbeating_ = false;
  // Goes back to OPEN even if monitoring is still on. The flags is_heartbeating_ and
  // is_monitoring_ tell what is active, and the operations that need a connection accept both OPEN
  // and HEARTBEATING.
  state_ = NIM_STATE_OPEN;
}

void NIM_control::start_monitor() {
  nim_daemon_hooks& h = nim_hooks();
  const int o = network_offset_;
  start_monitor(ADDRESS_OF_ID(h.upstream_neighbor(o)), h.my_gid(o), h.hb_rcv_interval(o), h.sensitivity(o),
                h.machines_inst());
}

void NIM_control::start_monitor(std::uint32_t upstream, const GSgid_t& group, timeval check_interval, int sensitivity,
                                std::uint32_t machines_inst) {
  if (!state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) {
    unexpected_state("start_monitor");
    return;
  }
  // As with start_hb, the running monitor is stopped while the old upstream neighbour is still
  // stored, since the stop command is addressed to it.
  if (is_monitoring_) stop_monitor();
  nim_hb_monitor_info_t info{};
  info.group[0] = group.w[0];
  info.group[1] = group.w[1];
  info.how_often_msec = msec_of(check_interval);
  info.sensitivity = static_cast<std::uint32_t>(sensitivity);
  info.machinesInst = machines_inst;
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_start_monitor_nonIP(version_, &info);
  } else {
    sockaddr_in a = daemon_address(upstream);
    m->pack_start_monitor_IPv4(version_, &a, &info);
  }
  queue_command(std::move(m), "start_monitor");
  current_upstream_neighbor_ = upstream;
  // Keeps a copy of what the module was told to watch, so that holds_heartbeat judges a packet by
  // the same group, sensitivity and instance number.
  set_watch(true, upstream, info);
  is_monitoring_ = true;
  state_ = NIM_STATE_HEARTBEATING;
}

void NIM_control::stop_monitor() {
  if (!state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) {
    unexpected_state("stop_monitor");
    return;
  }
  if (!is_monitoring_) return;
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_stop_monitor_nonIP(version_);
  } else {
    sockaddr_in a = daemon_address(current_upstream_neighbor_);
    m->pack_stop_monitor_IPv4(version_, &a);
  }
  queue_command(std::move(m), "stop_monitor");
  current_upstream_neighbor_ = UNKNOWN_IP_ADDR;
  is_monitoring_ = false;
  clear_watch();
}

void NIM_control::set_watch(bool on, std::uint32_t upstream, const nim_hb_monitor_info_t& info) {
  // The flag, address and parameters change under one lock, so holds_heartbeat cannot pair a new
  // neighbour with the old parameters when called from another thread.
  std::lock_guard<std::mutex> l(watch_mutex_);
  watching_ = on;
  watched_upstream_ = upstream;
  watched_info_ = info;
}

bool NIM_control::holds_heartbeat(const nim_adap_addr_union_t* source, const std::uint8_t* packet,
                                  std::size_t n) const {
  if (source == nullptr || packet == nullptr) return false;
  std::lock_guard<std::mutex> l(watch_mutex_);
  if (!watching_) return false;
  // Only IPv4 has a source address to compare with the watched neighbour. On a device link the
  // decision rests on the packet's contents alone.
  if (addrtype_ == NIM_ADDR_IPV4 &&
      (source->addrtype != NIM_ADDR_IPV4 || source->addr.in4.sin_addr.s_addr != watched_upstream_))
    return false;
  return is_monitored_heartbeat(reinterpret_cast<const char*>(packet), static_cast<int>(n), watched_info_);
}

// Answers a monitored heartbeat without passing it through the incoming queue. The type and
// version tests come first, then the copy of the packet and the comparison with the watch, and the
// signature is checked only for packets that passed those. False means no answer was queued.
bool NIM_control::answer_heartbeat_here(const NIM_message& m) {
  if (m.get_message_type() != HA_NIM_INCOMING_MSG || nim_version_is_newer(m.get_version(), version_)) return false;
  nim_adap_addr_union_t source{};
  std::vector<std::uint8_t> packet;
  if (!m.peek_daemon_packet(source, packet) || !holds_heartbeat(&source, packet.data(), packet.size())) return false;
  if (!nim_hooks().heartbeat_signature_passes(packet.data(), packet.size())) return false;
  heartbeat_verified(&source, packet.data(), packet.size());
  return true;
}

// The module gets back the source and the same packet bytes, so it can tell which heartbeat has
// been verified.
void NIM_control::heartbeat_verified(const nim_adap_addr_union_t* source, const std::uint8_t* packet, std::size_t n) {
  auto m = new_command();
  m->pack_hb_verified(version_, source, static_cast<int>(n), reinterpret_cast<const char*>(packet));
  queue_command(std::move(m), "heartbeat_verified");
}

void NIM_control::send_msg(int pack_len, const char* msg, unsigned long dest) {
  if (!state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) {
    unexpected_state("send_msg");
    return;
  }
  // The fields read below lie within the header, so a shorter packet must be turned away before
  // they are loaded.
  if (msg == nullptr || pack_len < static_cast<int>(PACKET_HEADER_SIZE)) return;
  pulsar_imsg(872, nim_prog(), static_cast<long>(network_offset_), interface_name_,
              nim_dotted(static_cast<std::uint32_t>(dest)).c_str(), static_cast<long>(pack_len));
  // The packet is in this host's order: its kind at 8, its length at 12, to_group at 44.
  std::int32_t kind = static_cast<std::int32_t>(load_u32(msg + 8, kHostOrder));
  std::int32_t body = static_cast<std::int32_t>(load_u32(msg + 12, kHostOrder));
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    PULSAR_CHECK(kind != DAEMON_ROUTING_PRM_MESSAGE);
    // A device link carries the whole packet and has no address to give, which is why a routing
    // message, whose target is a port, must not get here.
    m->pack_msg_nonIP(version_, pack_len, msg);
  } else if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
    // The length comes from the packet itself, so it is held against what was really passed in:
    // with 100 bytes after the header, 0 to 100 is accepted and 101 is dropped. Only these bytes
    // are sent, without the header, to the port in the low 16 bits of to_group; 0x00012345 gives
    // port 0x2345, or 9029.
    if (body < 0 || body > pack_len - static_cast<int>(PACKET_HEADER_SIZE)) return;
    sockaddr_in a = daemon_address(static_cast<std::uint32_t>(dest), load_raw32(msg + 44) & 0xFFFF);
    m->pack_msg_IPv4(version_, &a, body, msg + PACKET_HEADER_SIZE);
  } else {
    // A PING_ACK goes to port 7. Other kinds pass -1, which daemon_address turns into the
    // heartbeat port.
    sockaddr_in a = daemon_address(static_cast<std::uint32_t>(dest), kind == PING_ACK ? 7 : -1);
    m->pack_msg_IPv4(version_, &a, pack_len, msg);
  }
  queue_command(std::move(m), "send_msg");
}

// Bypasses the module and uses the daemon's own UDP socket, so it needs no open connection. The
// body is unwrapped as for a routing message in send_msg, and the result of sendto is ignored, so
// delivery is best effort.
void NIM_control::send_msg_to_loopback(int pack_len, const char* msg) {
  if (msg == nullptr || pack_len < static_cast<int>(PACKET_HEADER_SIZE)) return;
  int fd = nim_hooks().udp_socket();
  if (fd < 0) return;
  std::int32_t body = static_cast<std::int32_t>(load_u32(msg + 12, kHostOrder));
  if (body < 0 || body > pack_len - static_cast<int>(PACKET_HEADER_SIZE)) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(load_raw32(msg + 44) & 0xFFFF));
  (void)::sendto(fd, msg + PACKET_HEADER_SIZE, static_cast<std::size_t>(body), 0, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
}

void NIM_control::close() {
  pulsar_imsg(875, nim_prog(), static_cast<long>(network_offset_), interface_name_);
  if (is_retrying_open_) {
    cancel_timer(open_retry_timer_id_);
    is_retrying_open_ = false;
  }
  if (!state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) {
    unexpected_state("close");
    return;
  }
  // One alive timer is in use at a time: the response timer while an answer is awaited, otherwise
  // the one for the next question.
  if (waiting_alive_response_)
    cancel_timer(are_you_alive_resp_timer_id_);
  else
    cancel_timer(are_you_alive_timer_id_);
  auto m = new_command();
  if (addrtype_ == NIM_ADDR_DEVICE) {
    m->pack_close_nonIP_cmd(version_, device_name_);
  } else {
    sockaddr_in a = daemon_address(current_address_);
    m->pack_close_IPv4_cmd(version_, &a);
  }
  queue_command(std::move(m), "close");
  // Does not wait for the module to confirm, so a caller may open again at once; the queue keeps
  // the two commands in order.
  state_ = NIM_STATE_NOT_CONNECTED;
  is_heartbeating_ = is_monitoring_ = false;
  clear_watch();
  current_downstream_neighbor_ = current_upstream_neighbor_ = UNKNOWN_IP_ADDR;
}

void NIM_control::send_are_you_alive() {
  auto m = new_command();
  m->pack_are_you_alive(version_);
  queue_command(std::move(m), "send_are_you_alive");
}

void NIM_control::dms_start() {
  auto m = new_command();
  m->pack_dms_start(version_);
  queue_command(std::move(m), "dms_start");
}

void NIM_control::dms_stop() {
  auto m = new_command();
  m->pack_dms_stop(version_);
  queue_command(std::move(m), "dms_stop");
}

void NIM_control::tell_nim_to_exit() {
  // Marks the coming end as requested, so check_dead_nim does not report it as a failure. The mark
  // is cleared there once the process is gone.
  is_told_to_terminate_ = true;
  auto m = new_command();
  m->pack_exit(version_);
  queue_command(std::move(m), "open");
}

// True tells the caller that a disable was pending and has now been called off.
bool NIM_control::cancel_disable_timer() {
  if (pending_disable_timer_id_ == 0) return false;
  cancel_timer(pending_disable_timer_id_);
  return true;
}

// --- responses ---------------------------------------------------------------------

void NIM_control::check_incoming_packets() {
  void* e = nullptr;
  if (!packets_from_nim_->tryDequeElement(&e)) return;
  auto* msg = static_cast<NIM_message*>(e);
  nim_message_stat_t status = NIM_MESSAGE_OK;
  nim_msg_version_t v{0, 0};
  bool good_version = false;
  if (!msg->is_error(status)) {
    v = msg->get_version();
    // A module speaking an older or equal version is accepted. A message from a newer one is not
    // handled at all, and although its status stays OK it counts as an error below.
    good_version = !nim_version_is_newer(v, version_);
    if (good_version) status = msg->handle_incoming_message();
  }
  // Read before the message is deleted, since the error report further down still needs it.
  int type = static_cast<int>(msg->get_message_type());
  delete static_cast<nim_handlers_daemon*>(msg->get_handlers());
  delete msg;
  if (good_version && status == NIM_MESSAGE_OK) return;
  if (status == NIM_MESSAGE_EOF) {
    got_eof();
    return;
  }
  ++nim_msg_error_cnt_;
  // Puts both parts of the version into one number for the log: 1.2 becomes 1002.
  int mv = v.major * 1000 + v.minor;
  int dv = version_.major * 1000 + version_.minor;
  Hb_FFDC_Id fid;
  std::memset(fid, 0, sizeof fid);
  int st = static_cast<int>(status), cnt = nim_msg_error_cnt_;
  if (nim_msg_error_cnt_ > 4)
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_ERROR_MSG_ER, 1, fid, nullptr,
                        {{4, &st}, {4, &type}, {4, &cnt}, {4, &mv}, {4, &dv}, {20, interface_name_}});
  print_error("NIM_control::check_incoming_packets", 279, nim_prog(), static_cast<long>(network_offset_),
              interface_name_, st, type, cnt, mv, fid);
  // A message the reader could not take whole leaves the stream out of step: the
  // receive thread stopped reading, so the connection is ended at once.
  bool stream_broken = status == NIM_MESSAGE_MESSAGE_TOO_BIG || status == NIM_MESSAGE_RECEIVE_INV_DATA ||
                       status == NIM_MESSAGE_RECEIVE_ERROR;
  // Single bad messages are tolerated: the first four are only reported, and the fifth since the
  // last run ends the module. A broken stream ends it at the first.
  if (nim_msg_error_cnt_ > 4 || stream_broken) {
    tell_nim_to_exit();
    shutdown(false);
  }
}

// The end of the stream does not prove that the process has ended, so shutdown goes on to wait for
// its death before anything is restarted.
void NIM_control::got_eof() {
  pulsar_imsg(876, nim_prog(), static_cast<long>(network_offset_), interface_name_);
  shutdown(false);
}

// Must run before shutdown clears current_address_, which is logged here. The daemon's current
// offset is saved and put back because the hooks in between work on this adapter.
void NIM_control::give_up_adapter(const char*) {
  nim_daemon_hooks& h = nim_hooks();
  int o = network_offset_;
  int saved = h.current_offset();
  std::string addr = nim_dotted(current_address_);
  Hb_FFDC_Id fid;
  print_errlog_fields(__FILE__, __LINE__, kVersion, TS_LOC_DOWN_ST, 2, fid, nullptr,
                      {{10, interface_name_}, {4, &o}, {15, addr.c_str()}});
  h.set_adapter_state(o, kHbAdapterNoNim);
  h.handle_disable_adapter(o);
  h.set_adapter_control(o);
  h.set_current_offset(saved);
}

void NIM_control::shutdown(bool is_forced) {
  nim_daemon_hooks& h = nim_hooks();
  if (is_forced) is_forced_shutdown_ = true;
  pulsar_imsg(877, nim_prog(), static_cast<long>(network_offset_), interface_name_, static_cast<int>(pid_),
              is_forced ? 1 : 0, dead_counter_);
  // This part runs only in the first pass. Later passes arrive in NIM_STATE_WAIT_DEATH, with the
  // threads joined and the queues already emptied.
  if (!state_is({NIM_STATE_NO_NIM, NIM_STATE_DEL_OBJECT, NIM_STATE_WAIT_DEATH})) {
    // The flag has to be set before the threads are woken, or a thread could wake, see no reason
    // to stop and block again, leaving the joins below waiting.
    threads_should_exit_ = true;
    wake_send_thread();
    wake_receive_thread();
    packets_to_nim_->queueElement(kStopMarker);
    if (is_rcv_thread_created_) {
      if (int rc = pthread_join(rcv_thread_id_, nullptr))
        pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                    "pthread_join(rcv_thread_id)", static_cast<long>(rc));
      is_rcv_thread_created_ = false;
    }
    if (is_send_thread_created_) {
      if (int rc = pthread_join(send_thread_id_, nullptr))
        pulsar_imsg(738, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                    "pthread_join(send_thread_id)", static_cast<long>(rc));
      is_send_thread_created_ = false;
    }
    pulsar_imsg(878, nim_prog(), static_cast<long>(network_offset_));
    void* m = nullptr;
    // Drained only after both joins, so neither thread can add or take a message meanwhile. The
    // connection is released after that for the same reason, as the threads work on it.
    while (packets_from_nim_->tryDequeElement(&m)) {
      auto* msg = static_cast<NIM_message*>(m);
      delete static_cast<nim_handlers_daemon*>(msg->get_handlers());
      delete msg;
    }
    while (packets_to_nim_->tryDequeElement(&m))
      if (m != kStopMarker) delete static_cast<NIM_message*>(m);
    nim_comm_.reset();
    if (state_ == NIM_STATE_WAIT_OPEN) cancel_timer(open_response_timer_id_);
    if (is_retrying_open_) {
      cancel_timer(open_retry_timer_id_);
      is_retrying_open_ = false;
    }
    if (waiting_alive_response_) {
      cancel_timer(are_you_alive_resp_timer_id_);
      waiting_alive_response_ = false;
    } else {
      cancel_timer(are_you_alive_timer_id_);
    }
    cancel_timer(pending_disable_timer_id_);
    // Remembers that the adapter had been working, because state_ is about to change. The last
    // pass uses this to decide whether the adapter has to be given up.
    if (state_is({NIM_STATE_OPEN, NIM_STATE_HEARTBEATING})) old_state_ = state_;
    is_heartbeating_ = is_monitoring_ = false;
    clear_watch();
  }
  const nim_timing& t = nim_ctx().timing;
  // With a process still recorded, the pass ends here and the control waits. check_dead_nim sets
  // pid_ to 0 and calls shutdown again, and only then is the part below reached.
  if (pid_ != 0) {
    state_ = NIM_STATE_WAIT_DEATH;
    // The death check started by run is moved to the waiting interval if it is still scheduled; a
    // second timer is not added beside it.
    if (waiting_for_death_timer_id_ != 0 && h.timers().is_scheduled(waiting_for_death_timer_id_))
      h.timers().reschedule(waiting_for_death_timer_id_, Timer_add_time(h.now(), t.dead_check_waiting));
    else
      waiting_for_death_timer_id_ =
          h.timers().delta_schedule(check_dead_nim_timer_fct, this, h.now(), t.dead_check_waiting);
    cancel_timer(waiting_for_death_eof_timer_id_);
    waiting_for_death_eof_timer_id_ = h.timers().delta_schedule(wait_for_dead_nim_timer_fct, this, h.now(), t.death_wait);
    return;
  }
  cancel_timer(waiting_for_death_eof_timer_id_);
  // With a threshold of 3 and no reset of the counter in between, the first and second deaths lead
  // to a restart and the third falls through to deletion. A forced shutdown never restarts.
  if (!is_forced_shutdown_ && dead_counter_ < dead_counter_threshold_) {
    state_ = NIM_STATE_NO_NIM;
    is_restarting_ = true;
    cancel_timer(waiting_for_death_timer_id_);
    run();
    // Otherwise the new process stays in NIM_STATE_NOT_CONNECTED until something else opens it.
    if (!h.sim_death_active() && h.send_receive_enabled(network_offset_)) open(network_offset_);
    return;
  }
  state_ = NIM_STATE_DEL_OBJECT;
  cancel_timer(waiting_for_death_timer_id_);
  // The daemon is told only about an adapter that is still enabled and was not shut down by force,
  // so an ordinary daemon exit does not report adapters as down.
  if (!is_forced_shutdown_ && old_state_ >= NIM_STATE_NO_NIM && old_state_ <= NIM_STATE_HEARTBEATING &&
      h.adapter_enabled(network_offset_))
    give_up_adapter("shutdown");
  current_address_ = UNKNOWN_IP_ADDR;
}

void NIM_control::check_dead_nim() {
  if (pid_ == 0) return;
  int status = 0;
  bool fork_failed = pid_ == 1;
  if (!fork_failed) {
    // WNOHANG keeps the main loop from blocking: 0 means the process is still running, and the
    // check ends with pid_ unchanged so that a later one can try again.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) {
      pulsar_imsg(739, nim_prog(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                  "waitpid", static_cast<long>(r), static_cast<long>(errno));
      return;
    }
    if (r == 0) return;
  }
  int sig = 0, core = 0, exit_value = 0;
  if (!fork_failed) {
    // The low seven bits hold the signal, the next bit the core flag, and the second byte the exit
    // value. 0x008B gives signal 11 with a core, and 0x0300 gives exit value 3. After a failed
    // fork all three stay 0.
    if ((status & 0x7F) != 0 && (status & 0x7F) != 0x7F) {
      sig = status & 0x7F;
      core = (status & 0x80) ? 1 : 0;
    } else {
      exit_value = (status >> 8) & 0xFF;
    }
  }
  if (!is_forced_shutdown_ && !is_told_to_terminate_) {
    Hb_FFDC_Id fid;
    int pid = static_cast<int>(pid_);
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_DIED_ER, 1, fid, nullptr,
                        {{4, &exit_value}, {4, &sig}, {4, &core}, {4, &pid}, {20, interface_name_}, {50, pathname_}});
    print_error("NIM_control::check_dead_nim", 271, nim_prog(), static_cast<long>(network_offset_), interface_name_,
                pid, sig, exit_value, fid);
  }
  if (core) {
    const char* ld = std::getenv("HB_LOGDIR");
    std::string dir = ld && *ld ? ld : ".";
    std::string core_name = std::string("core.") + logfile_name_;
    // The core is looked for in the current directory, first under its plain name and then under a
    // numbered pattern, of which the first match is taken. Naming it after the log file ties it to
    // this module and interface.
    if (std::rename("core", core_name.c_str()) != 0 && errno == ENOENT) {
      glob_t g{};
      if (::glob("core.[0-9]*.[0-9]*", GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0)
        (void)std::rename(g.gl_pathv[0], core_name.c_str());
      globfree(&g);
    }
    // run gives the next process the same log file name, so the log that led up to the core is
    // moved aside first. An earlier ".saved" file is replaced.
    std::string log = dir + "/" + logfile_name_;
    (void)std::rename(log.c_str(), (log + ".saved").c_str());
  }
  is_told_to_terminate_ = false;
  // Both changes must come before shutdown: it compares dead_counter_ with the threshold, and with
  // pid_ still set it would go back to waiting.
  ++dead_counter_;
  pid_ = 0;
  shutdown(false);
}

// --- daemon-wide operations --------------------------------------------------------------

NIM_control* find_nim_control_by_address(unsigned long addr) {
  // Controls still waiting for an open answer, or for their process to die, are passed over even
  // if the address matches. The first match in slot order is returned, and null if there is none.
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if ((c->state() == NIM_STATE_NOT_CONNECTED || c->state() == NIM_STATE_OPEN ||
         c->state() == NIM_STATE_HEARTBEATING) &&
        c->current_address() == addr)
      return c;
  return nullptr;
}

NIM_control* find_open_nim_control_by_address(unsigned long addr) {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if ((c->state() == NIM_STATE_OPEN || c->state() == NIM_STATE_HEARTBEATING) && c->current_address() == addr)
      return c;
  return nullptr;
}

NIM_control* find_disc_nim_control_by_interface(const char* interface_name) {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if (c->state() == NIM_STATE_NOT_CONNECTED && std::strcmp(c->interface_name(), interface_name) == 0) return c;
  return nullptr;
}

void shutdown_NIMs() {
  const nim_timing& t = nim_ctx().timing;
  // The modules are first asked to exit and given a pause, so that most of the stopping can happen
  // in parallel before each control is shut down in turn. Both pauses block the calling thread.
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) c->tell_nim_to_exit();
  std::this_thread::sleep_for(std::chrono::milliseconds(t.shutdown_pause_ms[0]));
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) c->shutdown(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(t.shutdown_pause_ms[1]));
  NIM_control* c = nim_control_get_first();
  while (c) {
    // Fetched before the delete, because nim_control_get_next reads the index of the control it is
    // given.
    NIM_control* next = nim_control_get_next(c);
    c->check_dead_nim();
    // A control whose process is still running after the second pause stays in
    // NIM_STATE_WAIT_DEATH and is not deleted here.
    if (c->state() == NIM_STATE_DEL_OBJECT) delete c;
    c = next;
  }
}

void restart_NIMs() {
  nim_daemon_hooks& h = nim_hooks();
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (!h.offset_in_use(o) || h.own_address(o) == UNKNOWN_IP_ADDR) continue;
    // The registry keeps the only lasting pointer to the new control. Existing controls are not
    // looked for, so calling this before the old ones are gone gives an interface a second
    // control.
    auto* c = new NIM_control();
    c->init(o);
    c->run();
    if (!h.sim_death_active() && h.send_receive_enabled(o)) {
      c->open(o);
      c->set_restarting();
    }
  }
}

void nim_stop_monitoring() {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) c->stop_monitor();
}

void nim_resume_monitoring() {
  nim_daemon_hooks& h = nim_hooks();
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) {
    int o = c->network_offset();
    // A group of one has no neighbour to watch, and during a commit the membership is still
    // changing, so monitoring is left off in both cases.
    if ((c->state() == NIM_STATE_OPEN || c->state() == NIM_STATE_HEARTBEATING) && h.adapter_enabled(o) &&
        h.group_size(o) > 1 && !h.committing(o))
      c->start_monitor();
  }
}

void nim_stop_heartbeating() {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) c->stop_hb();
}

void nim_resume_heartbeating() {
  nim_daemon_hooks& h = nim_hooks();
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c)) {
    int o = c->network_offset();
    if ((c->state() == NIM_STATE_OPEN || c->state() == NIM_STATE_HEARTBEATING) && h.adapter_enabled(o) &&
        h.group_size(o) > 1)
      h.restart_heartbeat(o);
  }
}

// The open command lists the daemon's other addresses on the same network, and a connected module
// keeps the list it was opened with. Reopening the others gives them a list that reflects the
// present state of this adapter.
void nim_close_and_reopen_others_same_net(int adap) {
  nim_daemon_hooks& h = nim_hooks();
  char base[kNetNameLen], other[kNetNameLen];
  get_net_basename(h.network_name(adap).c_str(), base);
  for (int o = 0; o < kMaxNetworks; ++o) {
    if (o == adap || h.own_address(o) == UNKNOWN_IP_ADDR || !h.send_receive_enabled(o)) continue;
    if (std::strcmp(get_net_basename(h.network_name(o).c_str(), other), base) != 0) continue;
    if (NIM_control* c = find_open_nim_control_by_address(h.own_address(o))) {
      pulsar_imsg(883, nim_prog(), static_cast<long>(o), nim_dotted(h.own_address(o)).c_str());
      // The close has to come first, since open accepts only NIM_STATE_NOT_CONNECTED.
      c->close();
      c->open(o);
      c->set_restarting();
    }
  }
}

void dms_start_nims() {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if (c->state() == NIM_STATE_OPEN || c->state() == NIM_STATE_HEARTBEATING) c->dms_start();
}

void dms_stop_nims() {
  for (NIM_control* c = nim_control_get_first(); c; c = nim_control_get_next(c))
    if (c->state() == NIM_STATE_OPEN || c->state() == NIM_STATE_HEARTBEATING) c->dms_stop();
}

void nim_check_all_incoming() {
  NIM_control* c = nim_control_get_first();
  while (c) {
    // Taken before the packet is handled, so the walk does not depend on c afterwards. Each
    // control handles one message per round, so a busy module cannot hold up the others.
    NIM_control* next = nim_control_get_next(c);
    c->check_incoming_packets();
    c = next;
  }
}

const char* get_nim_state_str(nim_control_state_t s) {
  // Without a default label, compilers that check enum switches can point out a state that was
  // added but not named here. A value outside the enum falls through to the last return.
  switch (s) {
    case NIM_STATE_NO_NIM: return "NIM_STATE_NO_NIM";
    case NIM_STATE_NOT_CONNECTED: return "NIM_STATE_NOT_CONNECTED";
    case NIM_STATE_WAIT_OPEN: return "NIM_STATE_WAIT_OPEN";
    case NIM_STATE_OPEN: return "NIM_STATE_OPEN";
    case NIM_STATE_HEARTBEATING: return "NIM_STATE_HEARTBEATING";
    case NIM_STATE_WAIT_DEATH: return "NIM_STATE_WAIT_DEATH";
    case NIM_STATE_DEL_OBJECT: return "NIM_STATE_DEL_OBJECT";
  }
  return "NIM_STATE_UNKNOWN";
}
