#include "partitionopd/gopher/net_com.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include "partitionopd/gopher/node_status_word.h"

namespace partop {

namespace {

constexpr int kStepMs = 2000;

sockaddr_in address(const std::string& host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

}  // namespace

int _get_host_packet(int) { return 0; }

NetCom::NetCom(const NetComConfig& config) : cfg_(config) {
  print("NetCom::NetCom() >>>....");
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) perror_line("NetCom::NetCom() >>> unable to get hostname.....");
  // The probe thread is stopped through this pipe: without it the thread
  // could never be ended, so it is not made either.
  if (::pipe2(stop_, O_CLOEXEC) != 0) {
    perror_line("NetCom::NetCom() >>> unable to create main thread.....");
    return;
  }
  std::promise<void> initDone;
  std::future<void> inited = initDone.get_future();
  try {
    thread_ = std::thread([this, &initDone] {
      print("_net_start called .....");
      _net_init();
      initDone.set_value();
      _net_loop();
    });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    perror_line("NetCom::NetCom() >>> unable to create main thread.....");
    return;
  }
  // The sockets and their ports are there once the constructor returns.
  inited.wait();
  print("NetCom::NetCom() <<< Successfull....");
}

void NetCom::_net_loop() {
  for (;;) {
    pollfd p[3] = {{stop_[0], POLLIN, 0}, {tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
    int r = ::poll(p, 3, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      perror_line("NetCom::_net_init() >>> select failed..... ");
      return;
    }
    if (p[0].revents) return;
    // Each word is handled here, on the probe thread, rather than on a
    // thread of its own: any sender on the network could otherwise make
    // threads without bound.
    if (p[1].revents & POLLIN) {
      print("NetCom::_net_init() >>> Recieved a tcp request............");
      _process_tcp();
    }
    if (p[2].revents & POLLIN) {
      print("NetCom::_net_init() >>> Received a udp request.......\n");
      _process_udp();
    }
  }
}

NetCom::~NetCom() {
  if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {udp_, tcp_, stop_[0], stop_[1]})
    if (fd >= 0) ::close(fd);
  print("NetCom destructor.....");
}

void NetCom::print(const std::string& s) {
  std::lock_guard<std::mutex> lock(out_mu_);
  if (!cfg_.out) return;
  std::fputs(s.c_str(), cfg_.out);
  if (s.empty() || s.back() != '\n') std::fputc('\n', cfg_.out);
  std::fflush(cfg_.out);
}

void NetCom::perror_line(const std::string& s) { print(s + " " + std::strerror(errno)); }

void NetCom::_net_init() {
  print("Called net_init...before thread exit");
  udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp_ < 0) perror_line("NetCom::_net_init() >>> udp socket allocation error....");
  tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (tcp_ < 0) perror_line("NetCom::_net_init() >>> tcp socket allocation error....");
  int on = 1;
  if (udp_ >= 0 && ::setsockopt(udp_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    perror_line("NetCom::_net_init() >>> setsocketopt udp_skfd error........");
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) perror_line("NetCom::_net_init() >>> gethostname failed......");
  print(std::string("NetCom::_net_init() >>> Host Name....: ") + host);
  sockaddr_in u = address(cfg_.bindAddress, cfg_.udpPort);
  if (udp_ >= 0 && ::bind(udp_, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0)
    perror_line("NetCom::_net_init() >>> bind udp_socket failed.....");
  udp_port_ = udp_ >= 0 ? bound_port(udp_) : 0;
  std::uint8_t word[4];
  encode_status_word(kNodeAlive, word);
  sockaddr_in b = address(cfg_.aliveAddress, cfg_.alivePort);
  if (udp_ >= 0 && ::sendto(udp_, word, 4, 0, reinterpret_cast<sockaddr*>(&b), sizeof b) != 4)
    perror_line("NetCom::_net_init() >>> sendto ALIVE failed .......");
  sockaddr_in t = address(cfg_.bindAddress, cfg_.tcpPort);
  if (tcp_ >= 0) ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (tcp_ >= 0 && (::bind(tcp_, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0 || ::listen(tcp_, 10) != 0))
    perror_line("NetCom::_net_init() >>> listen on tcp socket " + std::to_string(tcp_) + " failed......");
  tcp_port_ = tcp_ >= 0 ? bound_port(tcp_) : 0;
  if (tcp_ >= 0) ::fcntl(tcp_, F_SETFL, ::fcntl(tcp_, F_GETFL) | O_NONBLOCK);
}

void NetCom::_process_tcp() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int c = ::accept4(tcp_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (c < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) perror_line("NetCom::_process_tcp() >>> tcp failed to accept.....");
    return;
  }
  std::uint8_t word[4];
  std::size_t got = 0;
  int why = 0;
  // Each step of the read waits at most kStepMs: a peer that connects and
  // never writes would otherwise hold the probe's only thread for good.
  while (got < 4) {
    if (!wait_for(c, POLLIN, kStepMs)) {
      why = ETIMEDOUT;
      break;
    }
    ssize_t n = ::read(c, word + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A peer that closes before its word has sent no data.
      why = n < 0 ? errno : ENODATA;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(c);
  auto w = decode_status_word(word, got);
  if (!w) {
    errno = why ? why : EPROTO;
    perror_line("NetCom::_process_tcp() >>> error in reading packet..");
    return;
  }
  char a[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
  _send_msg(a, *w);
}

void NetCom::_process_udp() {
  std::uint8_t buf[64];
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  ssize_t n = ::recvfrom(udp_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &len);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      perror_line("NetCom::_net_init() >>> recvfrom failed for udp port " + std::to_string(udp_) + ".......");
    return;
  }
  char a[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer.sin_addr, a, sizeof a);
  handleDatagram(buf, static_cast<std::size_t>(n), a, ntohs(peer.sin_port));
}

void NetCom::handleDatagram(const std::uint8_t* data, std::size_t size, const std::string& address,
                            std::uint16_t port) {
  auto w = decode_status_word(data, size);
  if (!w) {
    // A peer's datagram of another length than a status word is malformed:
    // reading its first bytes as a word would answer what no probe sent.
    errno = EPROTO;
    perror_line("NetCom::_process_udp() >>> error in reading packet..");
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Got %s:%d \"%d\"\n", address.c_str(), port, *w);
  print(line);
  _send_msg(address, *w);
}

void NetCom::_send_msg(const std::string& addr, std::int32_t status) {
  print("Determining Node Status....................");
  print(status_line(addr, status));
  if (status != kNodeAlive) return;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    perror_line("NetCom::_send_msg() >>> tcp socket allocation error....");
    return;
  }
  sockaddr_in to = address(addr, cfg_.answerPort);
  // The connect and the write wait at most kStepMs each: the sender of the
  // datagram names where the answer goes, and one that never accepts would
  // otherwise hold the probe's only thread, so that no other node's probe
  // were answered.
  int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int err = 0;
  socklen_t elen = sizeof err;
  if (rc != 0 && (errno != EINPROGRESS || !wait_for(s, POLLOUT, kStepMs) ||
                  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0)) {
    if (err) errno = err;
    perror_line("NetCom::_send_msg()>>> tcp connect failed.......");
    ::close(s);
    return;
  }
  std::uint8_t word[4];
  encode_status_word(kNodeFree, word);
  if (!wait_for(s, POLLOUT, kStepMs) || ::write(s, word, 4) != 4) perror_line("NetCom::_send_msg()>>> tcp write failed........");
  ::close(s);
}

}  // namespace partop
