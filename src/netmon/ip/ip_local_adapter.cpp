#include "netmon/ip/ip_local_adapter.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netmon/ip/bcast_address.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "hb_common/util/timer_time.h"

namespace {

void set_fct(nim_open_response_data_t* r, const char* name) {
  std::snprintf(r->fct_name, sizeof r->fct_name, "%s", name);
}

nim_adap_addr_union_t source_record(const sockaddr_in& from) { return nim_ipv4_address(from); }

// Waits up to timeout for fd to become readable; EINTR restarts the wait within the
// same deadline.
bool wait_readable(const std::vector<int>& fds, long timeout_usec, std::vector<bool>& ready) {
  timeval deadline = Timer_add_time(nim_now(), timeval{timeout_usec / 1000000, timeout_usec % 1000000});
  ready.assign(fds.size(), false);
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    int top = -1;
    for (int fd : fds)
      if (fd >= 0 && fd < FD_SETSIZE) {
        FD_SET(fd, &set);
        top = std::max(top, fd);
      }
    timeval left = Timer_subtract_time(deadline, nim_now());
    if (top < 0) {
      usleep(static_cast<useconds_t>(left.tv_sec * 1000000 + left.tv_usec));
      return false;
    }
    int rc = select(top + 1, &set, nullptr, nullptr, &left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i] >= 0 && FD_ISSET(fds[i], &set);
    return true;
  }
}

}  // namespace

ip_local_adapter::ip_local_adapter(std::unique_ptr<NIM_message_handlers> handlers)
    : local_adapter(std::move(handlers)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ip_local_adapter::~ip_local_adapter() {
  close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool ip_local_adapter::bind_to_interface(int fd) {
  if (interface_name_.empty()) return true;
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface_name_.c_str(), interface_name_.size() + 1) != 0) {
    nim_logf(1, "Cannot bind socket to interface %s: %s\n", interface_name_.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

int ip_local_adapter::make_udp_socket(bool for_bcast) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  int sndbuf = 60000;
  int rcvbuf = 600000;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    nim_logf(1, for_bcast ? "Cannot set bcast socket for broadcasting.\n" : "Cannot set socket for broadcasting.\n");
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    nim_logf(1, for_bcast ? "Cannot set bcast socket for reusing address.\n"
                          : "Cannot set socket for reusing address.\n");
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0)
    nim_logf(1, for_bcast ? "Cannot set bcast socket send buffer size.\n" : "Cannot set socket send buffer size.\n");
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
    nim_logf(1, for_bcast ? "Cannot set bcast socket receive buffer size.\n"
                          : "Cannot set socket receive buffer size.\n");
  return fd;
}

void ip_local_adapter::open(nim_open_response_data_t* response) {
  interface_name_ = interface_of_address(addr_.addr.in4.sin_addr.s_addr);
  int fd = make_udp_socket(false);
  if (fd < 0) {
    response->status = HA_NIM_SYSCALL_ERROR;
    response->errno_val = errno;
    set_fct(response, "socket()");
    return;
  }
  if (!bind_to_interface(fd) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&addr_.addr.in4), sizeof(sockaddr_in)) != 0) {
    int err = errno;
    nim_logf(1, "Cannot bind socket: %s\n", std::strerror(err));
    response->status = HA_NIM_CANNOT_BIND_SOC;
    response->errno_val = err;
    set_fct(response, "bind()");
    ::close(fd);
    return;
  }
  fd_adap_.store(fd);
  is_bcast_ = false;
  bcast_addr_ = nim_adap_addr_union_t{};
  if (open_data_.bcast_enabled) {
    sockaddr_in bcast{};
    bool inconsistent = false;
    if (get_bcast_address(fd, addr_.addr.in4, bcast, inconsistent)) {
      if (inconsistent) {
        nim_logf(1, "Broadcast address is inconsistent with subnet mask.\n");
        response->status = HA_NIM_BCAST_ADDR_ERROR;
        response->errno_val = 0;
        set_fct(response, "get_bcast_address()");
        bcast.sin_port = addr_.addr.in4.sin_port;
        bcast_addr_ = nim_ipv4_address(bcast);
        ::close(fd_adap_.exchange(-1));
        return;
      }
      is_bcast_ = true;
      bcast.sin_port = addr_.addr.in4.sin_port;
      bcast_addr_ = nim_ipv4_address(bcast);
      nim_logf(2, "Broadcast address is %s.\n", nim_addr_string(bcast_addr_).c_str());
      open_bcast();
    }
  }
  if (!is_bcast_) nim_logf(2, "Broadcast disabled or no broadcast address for local adapter.\n");
  no_netmon_flag_.store(open_data_.no_ping != 0);
  if (open_data_.no_ping != 0) nim_logf(2, "Adapter status will be determined from interface flags only.\n");
  temp_packet_.assign(std::max<std::uint32_t>(open_data_.max_packet_size, 1), 0);
  is_closing_.store(false);
  is_opened_.store(true);
}

void ip_local_adapter::schedule_bcast_retry() {
  if (bcast_bind_timer_id_ != 0 || main_thread_timer_p == nullptr) return;
  bcast_bind_timer_id_ = main_thread_timer_p->delta_schedule(&ip_local_adapter::bcast_bind_retry_fct, this,
                                                            nim_now(), timeval{kBcastBindRetrySeconds, 0});
}

void ip_local_adapter::bcast_bind_retry_fct(void* self_ptr) {
  auto* self = static_cast<ip_local_adapter*>(self_ptr);
  self->bcast_bind_timer_id_ = 0;
  self->open_bcast();
}

void ip_local_adapter::open_bcast() {
  if (!is_bcast_ || fd_bcast_.load() >= 0) return;
  int fd = make_udp_socket(true);
  if (fd < 0) {
    nim_logf(1, "Could not open socket for broadcast address.\n");
    schedule_bcast_retry();
    return;
  }
  if (!bind_to_interface(fd) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&bcast_addr_.addr.in4), sizeof(sockaddr_in)) != 0) {
    nim_logf(1, "Cannot bind socket for bcast address: %s\n", std::strerror(errno));
    ::close(fd);
    schedule_bcast_retry();
    return;
  }
  nim_logf(2, "Bind to broadcast address succeeded.\n");
  fd_bcast_.store(fd);
}

void ip_local_adapter::close_bcast() {
  if (bcast_bind_timer_id_ != 0 && main_thread_timer_p != nullptr) main_thread_timer_p->unschedule(bcast_bind_timer_id_);
  bcast_bind_timer_id_ = 0;
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  int fd = fd_bcast_.exchange(-1);
  if (fd < 0) return;
  ++bcast_generation_;
  nim_logf(4, "Closing broadcast socket: fd = %d.\n", fd);
  if (::close(fd) != 0) nim_logf(1, "Error when closing bcast socket: %s.\n", std::strerror(errno));
}

void ip_local_adapter::open_raw() {
  if (fd_raw_.load() >= 0) return;
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    nim_logf(1, "Cannot open raw socket for ICMP.\n");
    return;
  }
  // Echoes leave through this adapter and only replies to its address are read.
  sockaddr_in local = addr_.addr.in4;
  local.sin_port = 0;
  if (!bind_to_interface(fd) || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    nim_logf(1, "Cannot open raw socket for ICMP.\n");
    ::close(fd);
    return;
  }
  fd_raw_.store(fd);
  // The receive thread may be in a long wait on the other sockets: wake it so that
  // the replies are read while they still count.
  std::uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void ip_local_adapter::close_raw() {
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  int fd = fd_raw_.exchange(-1);
  if (fd < 0) return;
  ++raw_generation_;
  nim_logf(4, "Closing raw socket: fd = %d.\n", fd);
  if (::close(fd) != 0) nim_logf(1, "Error when closing raw socket: %s.\n", std::strerror(errno));
}

void ip_local_adapter::close() {
  is_opened_.store(false);
  close_raw();
  close_bcast();
  // Under the sockets' lock: the close goes on after a bounded wait for the
  // send and receive threads, so one of them may still be sending on this
  // descriptor or reading into the packet buffer. Closed unlocked, the number
  // could be reused by the next socket opened and take a heartbeat, and the
  // buffer be freed under a read.
  std::lock_guard<std::mutex> lock(sockets_mutex_);
  int fd = fd_adap_.exchange(-1);
  if (fd >= 0) {
    nim_logf(4, "Closing unicast socket: fd = %d.\n", fd);
    if (::close(fd) != 0) nim_logf(1, "Error when closing unicast socket: %s.\n", std::strerror(errno));
  }
  temp_packet_.clear();
  temp_packet_.shrink_to_fit();
}

void ip_local_adapter::send(nim_adap_addr_union_t destination, int length, const char* packet) {
  if (packet == nullptr || length <= 0 || destination.addrtype != NIM_ADDR_IPV4) return;
  const std::string to = nim_addr_string(destination);
  for (int attempt = 0, attempts = send_attempts(); attempt < attempts; ++attempt) {
    nim_logf(4, "Sending packet to %s.\n", to.c_str());
    ssize_t sent;
    int err;
    {
      std::lock_guard<std::mutex> lock(sockets_mutex_);
      int fd = fd_adap_.load();
      sent = fd < 0 ? -1
                    : sendto(fd, packet, static_cast<std::size_t>(length), 0,
                             reinterpret_cast<const sockaddr*>(&destination.addr.in4), sizeof(sockaddr_in));
      err = fd < 0 ? EBADF : errno;
    }
    if (++send_count_ % 8 == 0) pacing_delay(send_pacing_, timeval{0, 5000});
    if (sent < 0) {
      nim_logf(1, "Error sending to %s: %s.\n", to.c_str(), std::strerror(err));
      if (err == ENOBUFS)
        ++nim_statistics.no_mbuf_send_errors;
      else
        ++nim_statistics.send_errors;
      note_send_failure(err);
      continue;
    }
    note_send_success();
    if (sent == length) {
      ++nim_statistics.packets_sent;
      return;
    }
  }
}

void ip_local_adapter::send_raw(nim_adap_addr_union_t destination, int length, const char* packet) {
  if (packet == nullptr || length <= 0 || destination.addrtype != NIM_ADDR_IPV4) return;
  const std::string to = nim_addr_string(destination);
  sockaddr_in dest = destination.addr.in4;
  dest.sin_port = 0;
  for (int attempt = 0, attempts = send_attempts(); attempt < attempts; ++attempt) {
    ssize_t sent;
    int err = 0;
    {
      std::lock_guard<std::mutex> lock(sockets_mutex_);
      int fd = fd_raw_.load();
      if (fd < 0) return;
      nim_logf(4, "Sending packet (RAW socket) to %s.\n", to.c_str());
      sent = sendto(fd, packet, static_cast<std::size_t>(length), 0, reinterpret_cast<const sockaddr*>(&dest),
                    sizeof dest);
      err = errno;
    }
    pacing_delay(raw_pacing_, timeval{0, 5000});
    if (sent < 0) {
      nim_logf(1, "Error sending to %s: %s.\n", to.c_str(), std::strerror(err));
      if (err == ENOBUFS)
        ++nim_statistics.no_mbuf_send_errors;
      else
        ++nim_statistics.send_errors;
      note_send_failure(err);
      continue;
    }
    note_send_success();
    if (sent == length) {
      ++nim_statistics.icmp_packets_sent;
      return;
    }
  }
}

bool ip_local_adapter::receive_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) {
  if (!is_opened_.load() || temp_packet_.empty()) {
    usleep(1500 * 1000);
    return false;
  }
  int fd_adap = fd_adap_.load();
  int fd_bcast = fd_bcast_.load();
  unsigned bcast_gen = bcast_generation_.load();
  int fd_raw = fd_raw_.load();
  long timeout = fd_raw >= 0 ? 100 * 1000 : 1500 * 1000;
  std::vector<bool> ready;
  // An echo reply on the raw socket ends the wait too: its reader comes next.
  if (!wait_readable({fd_adap, fd_bcast, fd_raw, wake_fd_}, timeout, ready)) return false;
  if (ready[3]) {
    std::uint64_t count;
    ssize_t ignored = read(wake_fd_, &count, sizeof count);
    (void)ignored;
  }
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n;
  int fd;
  nim_block copy;
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    if (ready[0] && fd_adap_.load() == fd_adap && fd_adap >= 0) {
      fd = fd_adap;
    } else if (ready[1] && bcast_gen == bcast_generation_.load() && fd_bcast_.load() == fd_bcast) {
      fd = fd_bcast;
    } else {
      return false;
    }
    n = recvfrom(fd, temp_packet_.data(), temp_packet_.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                 &from_len);
    // Copied while the buffer cannot be freed by a close.
    if (n >= static_cast<ssize_t>(open_data_.min_packet_size) && n > 0) {
      copy.reset(static_cast<char*>(nim_comm_malloc(static_cast<std::size_t>(n))));
      std::memcpy(copy.get(), temp_packet_.data(), static_cast<std::size_t>(n));
    }
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) nim_logf(1, "recvfrom error: %s. fd = %d\n", std::strerror(errno), fd);
    return false;
  }
  if (n == 0) {
    nim_logf(1, "EOF on socket ?! fd = %d\n", fd);
    return false;
  }
  nim_adap_addr_union_t src = source_record(from);
  if (static_cast<std::uint32_t>(n) < open_data_.min_packet_size) {
    nim_logf(4, "Small incoming packet with len %d from %s discarded.\n", static_cast<int>(n),
             nim_addr_string(src).c_str());
    ++nim_statistics.dropped;
    return false;
  }
  *source = src;
  *length = static_cast<int>(n);
  *packet = std::move(copy);
  ++nim_statistics.packets_rcvd;
  nim_logf(4, "Got packet len: %d from %s.\n", static_cast<int>(n), nim_addr_string(src).c_str());
  return true;
}

bool ip_local_adapter::receive_raw_non_blocking(nim_adap_addr_union_t* source, int* length, nim_block* packet) {
  int fd = fd_raw_.load();
  if (fd < 0) return false;
  unsigned gen = raw_generation_.load();
  std::vector<bool> ready;
  if (!wait_readable({fd}, 50 * 1000, ready)) return false;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n;
  {
    std::lock_guard<std::mutex> lock(sockets_mutex_);
    if (gen != raw_generation_.load() || fd_raw_.load() != fd) return false;
    n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      nim_logf(1, "recvfrom (RAW) error: %s. fd = %d\n", std::strerror(errno), fd);
    return false;
  }
  if (n == 0) {
    nim_logf(1, "EOF on RAW socket ?! fd = %d\n", fd);
    return false;
  }
  nim_block copy(static_cast<char*>(nim_comm_malloc(static_cast<std::size_t>(n))));
  std::memcpy(copy.get(), buffer, static_cast<std::size_t>(n));
  *source = source_record(from);
  *length = static_cast<int>(n);
  *packet = std::move(copy);
  ++nim_statistics.icmp_packets_rcvd;
  nim_logf(4, "Got a RAW packet len = %d from %s.\n", static_cast<int>(n), nim_addr_string(*source).c_str());
  return true;
}
