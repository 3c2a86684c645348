// One serialnetmon process on a pseudo-terminal, the test playing pulsard on the
// module socket and the far end of the line on the master: the line settings the
// module applies, the speed switch its parameter asks for, the frames it writes,
// the local adapter state it derives from traffic, and daemon commands that are
// wrong for the state or the line (answered or refused; a command the module cannot
// read or dispatch at all ends it, which the runtime's process test covers).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "netmon/serial/serial_frame_codec.h"
#include "hb_common/util/byte_order.h"
#include "serial_link_support.h"

using namespace std::chrono_literals;
using serial_test::pty_pair;
using serial_test::serial_module;

namespace {

const std::uint32_t kGroup[2] = {0x0A0B0C0D, 0x1234};
constexpr std::uint32_t kInst = 7;

// Reads the settings through the test's own slave descriptor; they belong to the terminal, so what
// the module set shows here. A failure gives 0, which matches none of the speeds the tests expect.
speed_t line_speed(const pty_pair& p) {
  termios t{};
  if (tcgetattr(p.slave_keeper(), &t) != 0) return 0;
  return cfgetospeed(&t);
}

// A full round trip through the module, so it also shows that the process still reads and answers
// commands, not merely that it exists.
bool module_alive(serial_module& m) { return m.statistics().has_value(); }

std::vector<std::uint8_t> framed(const std::vector<char>& packet) {
  std::vector<std::uint8_t> out(kSerialOutputBufferSize);
  std::size_t n = 0;
  // n receives the length of the frame, and the buffer is cut down to it. The tests thus compare
  // the line with this codec's output, not with bytes written out by hand.
  encode_serial_frame(packet.data(), static_cast<int>(packet.size()), out.data(), out.size(), n);
  out.resize(n);
  return out;
}

// Reads the line until a frame whose packet satisfies pred arrives.
bool line_carries(pty_pair& p, std::chrono::milliseconds timeout,
                  const std::function<bool(const std::vector<char>&)>& pred) {
  // Takes the bytes off the line, so a later drain() will not see them. The last drain may start
  // just before the deadline and run up to 200 ms past it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::uint8_t> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    auto more = p.drain(200ms);
    // A frame can be split between two drains, so all bytes are kept and decoded from the start
    // each time. pred therefore sees earlier frames again and must not count calls.
    seen.insert(seen.end(), more.begin(), more.end());
    for (const auto& f : serial_test::frames_in(seen))
      if (pred(f)) return true;
  }
  return false;
}

}  // namespace

TEST(SerialnetmonModule, OpenPutsTheTtyIntoARawLineAt38400) {
  pty_pair tty;
  serial_module m;
  ASSERT_TRUE(m.open(tty.slave_path()));
  auto r = m.open_response();
  ASSERT_TRUE(r) << "pulsard got no answer to its open";
  EXPECT_EQ(r->status, HA_NIM_OPEN_OK) << "open of " << tty.slave_path() << " failed in " << r->fct_name;
  EXPECT_EQ(r->bcast_flag, 0) << "a serial link has no broadcast";
  // open_response() returns only the response body; the address has to be taken from the event
  // itself.
  auto e = m.daemon().wait_for(HA_NIM_OPEN_RESPONSE, 1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->addr.addrtype, NIM_ADDR_DEVICE);
  EXPECT_STREQ(e->addr.addr.device, "") << "the non-IP open response carries the empty device name";

  termios t{};
  ASSERT_EQ(tcgetattr(tty.slave_keeper(), &t), 0);
  EXPECT_EQ(t.c_lflag, 0u) << "echo or canonical input would garble frames";
  for (tcflag_t f : {BRKINT, INPCK, ISTRIP, INLCR, ICRNL, IGNCR, IXON, IXOFF})
    EXPECT_EQ(t.c_iflag & f, 0u) << "input flag 0" << std::oct << f << " still set";
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // With VMIN 0, VTIME limits the whole read and not the gap between bytes: the read returns with
  // the first input, or with 0 bytes after 15 tenths of a second.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 15) << "reads must return within 1.5 s";
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST(SerialnetmonModule, HeartbeatsAndPingsLeaveAsFramesOnTheLine) {
  pty_pair tty;
  serial_module m;
  ASSERT_TRUE(m.open_ok(tty.slave_path()));
  auto hb = serial_test::daemon_packet(serial_test::kHeartbeatKind, kGroup, kInst, 120, 3);
  ASSERT_TRUE(m.start_hb(hb, 200));
  // SIZE_MAX bytes never arrive, so this collects for the full 1.5 s. At one heartbeat per 200 ms
  // about seven fit in; asking for four below leaves room for a slow machine.
  auto bytes = tty.drain(1500ms, SIZE_MAX);
  const auto one = framed(hb);
  // Must stop the test when too little arrived, because the comparison below reads one.size()
  // bytes from the line data.
  ASSERT_GE(bytes.size(), one.size());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), bytes.begin()))
      << "the first bytes on the line are not the heartbeat's frame";
  auto frames = serial_test::frames_in(bytes);
  EXPECT_GE(frames.size(), 4u) << "heartbeats every 200 ms for 1.5 s";
  // The first ping is due 5 s after the open, well after this window, so nothing but heartbeats
  // may appear in it.
  for (const auto& f : frames) EXPECT_EQ(f, hb);

  // The link ping: a 76-byte packet of kind 21, every 5 s from the open.
  EXPECT_TRUE(line_carries(tty, 6s, [](const std::vector<char>& f) {
    return f.size() == 76 && serial_test::packet_kind(f) == serial_test::kPingKind;
  })) << "no link ping within 6 s of the open";
  ASSERT_TRUE(m.stop_hb());
  // A heartbeat already on its way may still come out after the stop. The pause lets it arrive and
  // the drain discards it, so only later frames are judged.
  std::this_thread::sleep_for(300ms);
  tty.drain(100ms);
  // The large minimum keeps the drain listening for the whole second, ten times too short a span
  // for the number of bytes it asks for. Pings may still appear, so only the heartbeat kind is
  // ruled out.
  auto after = serial_test::frames_in(tty.drain(1000ms, 1000000));
  for (const auto& f : after) EXPECT_NE(serial_test::packet_kind(f), serial_test::kHeartbeatKind)
      << "heartbeats still sent after STOP HB";
}

TEST(SerialnetmonModule, LinkSpeedFollowsTheParameterFiveSecondsAfterHeartbeatingStarts) {
  // Three modules at once: "19200" switches, "57600" is no speed of a heartbeat
  // link and stays at 38400, no parameter stays at 38400.
  struct row {
    std::string parameter;
    speed_t expected;
  } rows[] = {{"19200", B19200}, {"57600", B38400}, {"", B38400}};
  // Pairs cannot be copied or moved, hence the pointers. Because ttys is declared first it is
  // destroyed last, so the modules end while their terminals still exist.
  std::vector<std::unique_ptr<pty_pair>> ttys;
  std::vector<std::unique_ptr<serial_module>> modules;
  auto hb = serial_test::daemon_packet(serial_test::kHeartbeatKind, kGroup, kInst);
  for (const row& r : rows) {
    ttys.push_back(std::make_unique<pty_pair>());
    modules.push_back(std::make_unique<serial_module>(r.parameter));
    ASSERT_TRUE(modules.back()->open_ok(ttys.back()->slave_path()));
    ASSERT_TRUE(modules.back()->start_hb(hb, 100));
  }
  auto started = std::chrono::steady_clock::now();
  // The clock was read after the last module started, so the first has been heartbeating for
  // longer. Looking at 3.5 s leaves 1.5 s for that head start before its switch is due.
  std::this_thread::sleep_for(3500ms);
  for (std::size_t i = 0; i < ttys.size(); ++i) {
    // Nobody else reads these masters; without draining, the heartbeats every 100 ms would pile up
    // until the line is full and the module can no longer write.
    ttys[i]->drain(10ms);
    EXPECT_EQ(line_speed(*ttys[i]), static_cast<speed_t>(B38400))
        << "parameter '" << rows[i].parameter << "': the link left 38400 before 5 s";
  }
  // Sleeps until 7 s after the start, not for another 7 s, so time spent in the checks above does
  // not move this one. That is 2 s beyond the switch.
  std::this_thread::sleep_for(started + 7s - std::chrono::steady_clock::now());
  for (std::size_t i = 0; i < ttys.size(); ++i) {
    ttys[i]->drain(10ms);
    EXPECT_EQ(line_speed(*ttys[i]), rows[i].expected) << "parameter '" << rows[i].parameter << "' after 7 s";
  }

  // The 19200 link loses its neighbour (nothing comes in): back to 38400.
  serial_module& fast = *modules[0];
  // No heartbeat ever comes in on this line, so two checks at 200 ms are enough for a death, far
  // inside the 3 s allowed below.
  ASSERT_TRUE(fast.start_monitor(serial_test::monitor_info(kGroup, kInst, 200, 2)));
  ASSERT_TRUE(fast.daemon().wait_for(HA_NIM_REMOTE_ADAPTER_STAT, 3s)) << "no neighbour death on a silent line";
  // With heartbeating stopped the next write is the link ping, at most 5 s away.
  auto deadline = std::chrono::steady_clock::now() + 7s;
  while (line_speed(*ttys[0]) != B38400 && std::chrono::steady_clock::now() < deadline) ttys[0]->drain(200ms);
  EXPECT_EQ(line_speed(*ttys[0]), static_cast<speed_t>(B38400)) << "the link kept 19200 after its neighbour died";
}

TEST(SerialnetmonModule, TrafficMakesTheLocalAdapterUpAndSilenceDown) {
  pty_pair tty;
  serial_module m;
  ASSERT_TRUE(m.open_ok(tty.slave_path()));
  // Kind 99 is not a heartbeat and no monitor is running: plain traffic alone has to bring the
  // adapter up.
  auto pkt = serial_test::daemon_packet(99, kGroup, kInst, 80);
  ASSERT_TRUE(tty.feed(framed(pkt)));
  auto up = m.daemon().wait_for(HA_NIM_ADAPTER_STATUS, 3s);
  ASSERT_TRUE(up) << "a packet on the line did not report the local adapter up";
  EXPECT_EQ(up->status.state, HA_NIM_ADAPTER_IS_UP);
  auto in = m.daemon().wait_for(HA_NIM_INCOMING_MSG, 2s);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->packet, pkt);
  EXPECT_STREQ(in->addr.addr.device, "<remote>");

  // The up report has the same event type, so the state must be tested to pick out the down
  // report.
  auto down = m.daemon().wait_for(HA_NIM_ADAPTER_STATUS, 11s, [](const netmon_test::module_event& e) {
    return e.status.state == HA_NIM_ADAPTER_IS_DOWN;
  });
  ASSERT_TRUE(down) << "8 s without traffic did not report the local adapter down";
  // Both times come from the events, so delays in the test's own waiting do not count. Around the
  // expected 8 s the limits allow 0.5 s less and 1.5 s more.
  auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(down->when - up->when);
  EXPECT_GE(quiet.count(), 7500) << "down reported after only " << quiet.count() << " ms";
  EXPECT_LE(quiet.count(), 9500) << "down reported only after " << quiet.count() << " ms";

  ASSERT_TRUE(tty.feed(framed(pkt)));
  // The first packet's up report is still on record, so the new one is the second match. For up,
  // down, up the count goes 1, 1, 2.
  EXPECT_TRUE(serial_test::wait_for_nth(m.daemon(), HA_NIM_ADAPTER_STATUS, 2, 3s,
                                        [](const netmon_test::module_event& e) {
                                          return e.status.state == HA_NIM_ADAPTER_IS_UP;
                                        }))
      << "the next packet did not report the local adapter up again";
}

TEST(SerialnetmonModule, OpenFailuresAreAnsweredAndTheModuleCarriesOn) {
  netmon_test::temp_dir dir;
  std::string plain = dir.path() + "/not-a-tty";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // module opens it. Being a regular file it opens without error, and the failure comes from the
  // terminal call after that.
  std::ofstream(plain) << "x";
  struct row {
    std::string what;
    std::string device;
    bool ipv4;
    std::int32_t status;
    int errno_val;
    std::string fct;
  } rows[] = {
      {"a missing device", dir.path() + "/ttyMissing", false, HA_NIM_SYSCALL_ERROR, ENOENT, "open()"},
      {"a file that is no tty", plain, false, HA_NIM_SYSCALL_ERROR, ENOTTY, "tcgetattr()"},
      {"an empty device name", "", false, HA_NIM_SYSCALL_ERROR, ENOENT, "open()"},
      {"an IPv4 address", "", true, HA_NIM_SYSCALL_ERROR, ENOENT, "open()"},
  };
  for (const row& r : rows) {
    // A new module for each row starts with no recorded events, so a response cannot be left over
    // from the row before.
    serial_module m;
    if (r.ipv4) {
      sockaddr_in local = netmon_test::ipv4("127.0.0.1", 4890);
      // This open carries an IP address and no device name, and the row expects the same ENOENT
      // from open() as an empty name gives.
      ASSERT_TRUE(m.daemon().open(local, {}, {}, serial_module::default_open_data()));
    } else {
      ASSERT_TRUE(m.open(r.device));
    }
    auto resp = m.open_response();
    ASSERT_TRUE(resp) << r.what << ": no open response";
    EXPECT_EQ(resp->status, r.status) << r.what;
    EXPECT_EQ(resp->errno_val, r.errno_val) << r.what;
    EXPECT_STREQ(resp->fct_name, r.fct.c_str()) << r.what;
    EXPECT_TRUE(module_alive(m)) << r.what << ": the module stopped answering";
  }
}

TEST(SerialnetmonModule, RefusedCommandsPutNothingOnTheLineAndTheModuleCarriesOn) {
  pty_pair tty;
  serial_module m;
  auto pkt = serial_test::daemon_packet(99, kGroup, kInst, 100);
  // Before the open nothing may reach the line.
  ASSERT_TRUE(m.send_msg(pkt));
  // Were this heartbeat kept until the open, its kind 99 frames would turn up among those checked
  // below, where only pings are allowed.
  ASSERT_TRUE(m.start_hb(pkt, 100));
  ASSERT_TRUE(m.open_ok(tty.slave_path()));
  tty.drain(300ms);

  // The send results below say only that the commands went out; whether they were refused shows on
  // the line and in the module still answering.
  ASSERT_TRUE(m.start_hb({}, 100));                                 // no heartbeat packet
  // One byte over the limit is the smallest packet that has to be refused.
  ASSERT_TRUE(m.send_msg(std::vector<char>(kSerialMaxFrameData + 1, 0x11)));  // beyond any frame
  ASSERT_TRUE(m.send_msg({}));
  // Also serves as a barrier: requests are answered in order, so once this answer is in, the
  // commands before it have been dealt with and the line can be judged.
  ASSERT_TRUE(module_alive(m)) << "the module stopped answering after refused commands";
  auto written = serial_test::frames_in(tty.drain(500ms));
  for (const auto& f : written)
    EXPECT_TRUE(f.size() == 76 && serial_test::packet_kind(f) == serial_test::kPingKind)
        << "a refused command put a packet of " << f.size() << " bytes on the line";

  // A good packet still goes out.
  ASSERT_TRUE(m.send_msg(pkt));
  EXPECT_TRUE(line_carries(tty, 2s, [&](const std::vector<char>& f) { return f == pkt; }))
      << "a packet sent after the refused commands never reached the line";
  // The count follows the pause that paces the line.
  std::optional<nim_statistics_t> stats;
  // Asks up to 20 times with 50 ms between, and stops as soon as the count reaches 1. An
  // unanswered request leaves stats empty and the loop simply tries again.
  for (int i = 0; i < 20 && !(stats && stats->packets_sent >= 1); ++i) {
    std::this_thread::sleep_for(50ms);
    stats = m.statistics();
  }
  ASSERT_TRUE(stats);
  EXPECT_GE(stats->packets_sent, 1u) << "the packet on the line was not counted as sent";
}

TEST(SerialnetmonModule, CloseAndReopenAndExit) {
  pty_pair tty;
  serial_module m;
  ASSERT_TRUE(m.open_ok(tty.slave_path()));
  auto hb = serial_test::daemon_packet(serial_test::kHeartbeatKind, kGroup, kInst);
  ASSERT_TRUE(m.start_hb(hb, 100));
  // Waits for heartbeat bytes, up to 400 ms, so that the close meets a module that is busy
  // sending.
  tty.drain(400ms, 100);
  ASSERT_TRUE(m.close(tty.slave_path()));
  std::this_thread::sleep_for(3500ms);  // the close lets the threads quiesce for 3 s
  // Clears what was written before the close took effect. The 600 ms listened to next would hold
  // about six heartbeats if they were still running.
  tty.drain(100ms);
  EXPECT_TRUE(serial_test::frames_in(tty.drain(600ms)).empty()) << "frames on the line after CLOSE";
  // A second open of the same tty works, also on top of an open adapter.
  ASSERT_TRUE(m.open(tty.slave_path()));
  // Responses stay on record, so the one from open_ok() is number 1 and this open's is number 2;
  // the open after it has to wait for number 3.
  auto again = serial_test::wait_for_nth(m.daemon(), HA_NIM_OPEN_RESPONSE, 2, 5s);
  ASSERT_TRUE(again) << "no answer to the second open";
  EXPECT_EQ(again->open_response.status, HA_NIM_OPEN_OK);
  ASSERT_TRUE(m.open(tty.slave_path()));
  again = serial_test::wait_for_nth(m.daemon(), HA_NIM_OPEN_RESPONSE, 3, 15s);
  ASSERT_TRUE(again) << "no answer to an open of an open adapter";
  EXPECT_EQ(again->open_response.status, HA_NIM_OPEN_OK);
  ASSERT_TRUE(m.exit());
  auto status = m.process().wait(5s);
  ASSERT_TRUE(status) << "serialnetmon did not end after EXIT";
  // The value is a raw wait status, so a normal end has to be confirmed before the exit code means
  // anything; death by a signal fails the first test.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "exit status " << *status;
}
