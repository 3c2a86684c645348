// Writes the seed records of the topology fuzz targets into their seeds/ directories:
// packets captured from an in-process cluster that forms, loses and regains a node;
// every client request kind; the records the client monitor writes to a client (its
// real output over its socket); module messages of both directions; serial frames;
// and machines lists. Run by hand when a record format changes:
//   build/bin/pulsard_make_fuzz_seeds <source tree>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netmon/serial/serial_frame_codec.h"
#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "proto/hb_client/subscription_record_codec.h"
#include "proto/hb_module/nim_message.h"
#include "pulsard/protocol/message_kinds.h"
#include "sim_cluster.h"
#include "support/fake_topology.h"
#include "support/monitor_host.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set once by main from its argument before any generator runs, and read by write_seed, so the
// directories passed there are relative to the source tree.
fs::path g_root;

// Missing directories are created, and opening the stream truncates a file of the same name, so a
// second run replaces seeds in place. Seeds whose names are no longer produced stay where they are
// and have to be removed by hand.
void write_seed(const std::string& dir, const std::string& name, const Bytes& b) {
  const fs::path d = g_root / dir;
  fs::create_directories(d);
  std::ofstream(d / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<std::streamsize>(b.size()));
}

// Packets of every kind the cluster sends while it forms, a node dies and comes back.
void peer_packets() {
  // The world has room for four nodes, but only 0, 1 and 2 are started below. The sender test and
  // the modulo 3 in the filter match those three.
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  std::map<int, Bytes> first;
  // The filter serves as a tap: it returns false for every packet, so the cluster runs undisturbed
  // while the first packet of each kind is copied. It must be installed before the nodes start, or
  // the kinds sent while the cluster forms would be missed.
  w.drop_filter = [&](const sim::WirePacket& p) {
    if (!first.count(p.kind) && p.from_node < 3) {
      // Two bytes go before the packet: the next node in the ring of three, then the sender. A
      // packet from node 2 gets 0 and 2, since (2 + 1) % 3 is 0. The first byte is at most 2,
      // which leaves its top bit free for the signing mark set further down.
      Bytes b{static_cast<std::uint8_t>((p.from_node + 1) % 3), static_cast<std::uint8_t>(p.from_node)};
      b.insert(b.end(), p.bytes.begin(), p.bytes.end());
      first[p.kind] = b;
    }
    return false;
  };
  for (int i = 0; i < 3; ++i) w.start_node(i);
  w.run_until([&] { return w.converged(); }, 60);
  // The extra run after convergence lets the settled cluster send its regular traffic before node
  // 1 goes. The longer run after the kill gives the others time to notice the loss and regroup, so
  // that the restart is a real rejoin.
  w.run_for(5);
  w.kill_node(1);
  w.run_for(30);
  w.start_node(1);
  w.run_until([&] { return w.converged(); }, 60);
  for (const auto& [kind, b] : first) {
    write_seed("tests/pulsard/membership/fuzz/peer_packets/seeds", std::string(daemon_msg_type_name(kind)), b);
    // The same with signing on: the target signs it before handing it over.
    Bytes s = b;
    // Only the prefix byte changes, for example 0x01 to 0x81; the packet bytes are the same as in
    // the unsigned seed.
    s[0] |= 0x80;
    write_seed("tests/pulsard/membership/fuzz/peer_packets/seeds", "signed_" + std::string(daemon_msg_type_name(kind)), s);
  }
}

// Puts the length prefix before a record. The length counts the record alone, not the prefix, so a
// 20-byte record gives a frame of kFrameLengthSize + 20 bytes. client_records relies on the same
// rule when it splits the session.
Bytes framed(const Bytes& record) {
  Bytes out(kFrameLengthSize);
  encode_frame_length(static_cast<std::int32_t>(record.size()), kHostOrder, out.data());
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

// len is a header field with the request's own argument, not the size of the body:
// node_may_be_down passes 2 with an empty body, and requests with a body here pass 0. The pid of 1
// keeps the seeds the same from run to run; client_records overwrites it before sending.
Bytes request(int kind, std::int32_t len, const Bytes& body) {
  ClientRequestHeader h;
  h.kind = kind;
  h.len = len;
  h.pid = 1;
  return framed(encode_client_request(h, body.data(), body.size(), kHostOrder));
}

Bytes subscription(int type, int events) {
  auto g = std::make_unique<Hb_Subscription_Group>();
  g->Hb_subscription_type = type;
  g->Hb_events = events;
  // The same name is used by the unsubscribe request in all_requests, so in a stream of all
  // requests that one refers to a subscription made earlier.
  std::strncpy(g->Hb_name, "seed", 31);
  Bytes body(kSubscriptionRecordSize);
  encode_subscription_group(*g, kHostOrder, body.data());
  return body;
}

// The first member of each pair becomes the seed's file name, and client_records also compares
// against it, so a rename must be made in both places. The order counts too: the requests are
// joined and sent in this order, with the subscriptions ahead of the unsubscribe.
std::vector<std::pair<std::string, Bytes>> all_requests() {
  // inet_addr gives the address in network byte order, so on a little-endian host this is
  // 0x0200000A. The adapter_is_down request carries the same 32 bits in its signed len field.
  const std::uint32_t a2 = inet_addr("10.0.0.2");
  return {
      {"get_config_info", request(HB_GET_CONFIG_INFO, 0, {})},
      {"get_adapter_group", request(HB_GET_ADAPTER_GROUP, 0, encode_body(AdapterAddressBody{a2}, kHostOrder))},
      {"node_may_be_down", request(HB_NODE_MAY_BE_DOWN, 2, {})},
      {"adapter_is_down", request(HB_ADAPTER_IS_DOWN, static_cast<std::int32_t>(a2), {})},
      {"disable_adapter", request(HB_DISABLE_ADAPTER, 0, encode_body(NetworkBody{0}, kHostOrder))},
      {"subscribe_nodes", request(HB_SUBSCRIBE, 0, subscription(Hb_All_Nodes_Subscription, Hb_Death | Hb_Join))},
      {"subscribe_adapters",
       request(HB_SUBSCRIBE, 0, subscription(Hb_All_Adapters_Subscription, Hb_Death | Hb_Join | Hb_New_Group))},
      {"unsubscribe", request(HB_UNSUBSCRIBE, 0, encode_body(SubscriptionNameBody{{'s', 'e', 'e', 'd'}}, kHostOrder))},
      {"get_route", request(HB_GET_ROUTE, 3, {})},
      {"configure_adapter",
       request(HB_CONFIGURE_ADAPTER, 0, encode_body(NetworkAddressBody{0, inet_addr("10.0.0.100")}, kHostOrder))},
      {"adapter_grace", request(HB_ADAPTER_GRACE_REQ, 0, encode_body(NetworkGraceBody{0, 30}, kHostOrder))},
      {"simulate_death", request(HB_SIMULATE_DEATH, 0, encode_body(IntBody{-1}, kHostOrder))},
      {"client_heartbeat", request(HB_CLIENT_HEARTBEAT, 0, encode_body(SeqBody{1}, kHostOrder))},
      {"get_adapter_state", request(HB_GET_ADAPTER_STATE, 0, encode_body(NetworkBody{0}, kHostOrder))},
  };
}

void client_requests() {
  Bytes all;
  for (const auto& [name, b] : all_requests()) {
    write_seed("tests/pulsard/clients/fuzz/requests/seeds", name, b);
    // The frames are joined with nothing between them; their length prefixes are what separates
    // them again.
    all.insert(all.end(), b.begin(), b.end());
  }
  write_seed("tests/pulsard/clients/fuzz/requests/seeds", "every_kind", all);
}

// What the client monitor writes to one client that asks, subscribes and is told of
// deaths, joins and new groups: read raw off its socket.
void client_records() {
  using namespace clients_test;
  TempDir dir;
  FakeTopology topo;
  topo.name_network(0, "net_0", "ether");
  for (int n = 1; n <= 3; ++n) {
    topo.add_adapter(n, 0, ("10.0.0." + std::to_string(n)).c_str(), "eth0");
    topo.reachable[static_cast<std::size_t>(n)] = Hb_True;
  }
  topo.form_group(0, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  MonitorHost host(topo, dir.file("server_socket"));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and one byte less than its size is copied, so the path stays
  // terminated even when it is cut.
  std::strncpy(a.sun_path, host.listener_path().c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  Bytes out;
  for (const auto& [name, b] : all_requests()) {
    // These three kinds still get seeds from client_requests; they are just not part of the
    // recorded session.
    if (name == "disable_adapter" || name == "configure_adapter" || name == "simulate_death") continue;
    Bytes r = b;
    // Replaces the fixed pid of 1 in the encoded header, 64 bytes past the length prefix, with
    // that of this process, which really holds the socket. The offset must follow the header
    // layout if that changes. The change is made on a copy because the request is a const
    // reference.
    store_u32(&r[kFrameLengthSize + 64], static_cast<std::uint32_t>(::getpid()), kHostOrder);
    (void)!::write(fd, r.data(), r.size());
  }
  // The requests are already written to the socket at this point, subscriptions included, before
  // the events are raised. The vector is indexed by node number, so entry 2 marks node 2, which
  // first dies with an id attached and then joins without one.
  host.run([](ClientMonitor& m) {
    std::vector<Hb_Boolean> nodes(HB_MAX_NODES, Hb_False);
    nodes[2] = Hb_True;
    m.send_node_mon_messages(Hb_Death, nodes.data(), "seed-ffdc-id");
    m.send_node_mon_messages(Hb_Join, nodes.data(), nullptr);
    m.send_config_update_messages();
    m.send_FFDC_id_messages("seed-ffdc-id");
  });
  // Collects output until nothing arrives for 500 ms, or the stream ends or fails. A read may stop
  // in the middle of a record; the chunks are appended in order, so the split below can work on
  // the whole stream.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) break;
    std::uint8_t buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  write_seed("tests/platform/hb_client/fuzz/records/seeds", "session", out);
  // Each record alone as well.
  for (std::size_t at = 0, i = 0; at + kFrameLengthSize <= out.size(); ++i) {
    // Walks the session by its length prefixes: with a length of 20 the next record starts
    // kFrameLengthSize + 20 bytes further on. A length of zero or less, or one that runs past the
    // end, stops the walk, so a cut-off tail gets no seed of its own. The seeds written keep their
    // prefix.
    const std::int32_t len = decode_frame_length(&out[at], kHostOrder);
    if (len <= 0 || at + kFrameLengthSize + static_cast<std::size_t>(len) > out.size()) break;
    write_seed("tests/platform/hb_client/fuzz/records/seeds", "record_" + std::to_string(i),
               Bytes(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + kFrameLengthSize + len)));
    at += kFrameLengthSize + static_cast<std::size_t>(len);
  }
}

void module_messages() {
  const nim_msg_version_t v{1, 1};
  sockaddr_in local{}, remote{};
  local.sin_family = remote.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr("10.0.0.1");
  remote.sin_addr.s_addr = inet_addr("10.0.0.2");
  local.sin_port = remote.sin_port = htons(4890);
  // All zero, and larger than the 76 bytes that the calls below take from it; 76 is also the
  // minimum packet size given in the open data.
  char packet[100] = {};
  nim_open_data_t open{};
  open.min_packet_size = 76;
  open.max_packet_size = 12420;
  nim_hb_send_info_t send_info{};
  send_info.how_often_msec = 1000;
  nim_hb_monitor_info_t monitor{};
  monitor.how_often_msec = 2000;
  monitor.sensitivity = 8;
  nim_open_response_data_t response{};
  nim_adapter_status_t status{};
  nim_statistics_t stats{};
  nim_vendor_info_t vendor{};
  nim_error_data_t error{};
  nim_adap_addr_union_t source{};
  // The address is a union, so its type field has to be set together with the member in use, here
  // the IPv4 one.
  source.addrtype = 1;
  source.addr.in4 = remote;
  // Each entry pairs a seed name with the call that packs it. The lambdas hold references to the
  // locals above, so the table must not outlive this function.
  std::vector<std::pair<std::string, std::function<void(NIM_message&)>>> all = {
      {"open", [&](NIM_message& m) { m.pack_open_IPv4_cmd(v, &local, 1, &local, 1, &remote, &open); }},
      {"open_nonip", [&](NIM_message& m) { m.pack_open_nonIP_cmd(v, "/dev/ttyS0", &open); }},
      {"close", [&](NIM_message& m) { m.pack_close_IPv4_cmd(v, &local); }},
      {"start_hb", [&](NIM_message& m) { m.pack_start_hb_IPv4(v, &remote, 76, packet, &send_info); }},
      {"stop_hb", [&](NIM_message& m) { m.pack_stop_hb_IPv4(v, &remote); }},
      {"send_msg", [&](NIM_message& m) { m.pack_msg_IPv4(v, &remote, 76, packet); }},
      {"start_monitor", [&](NIM_message& m) { m.pack_start_monitor_IPv4(v, &remote, &monitor); }},
      {"stop_monitor", [&](NIM_message& m) { m.pack_stop_monitor_IPv4(v, &remote); }},
      {"are_you_alive", [&](NIM_message& m) { m.pack_are_you_alive(v); }},
      {"exit", [&](NIM_message& m) { m.pack_exit(v); }},
      {"dms_start", [&](NIM_message& m) { m.pack_dms_start(v); }},
      {"hb_verified", [&](NIM_message& m) { m.pack_hb_verified(v, &source, 76, packet); }},
      {"open_response", [&](NIM_message& m) { m.pack_open_response_IPv4(v, &response, &local); }},
      {"adapter_status", [&](NIM_message& m) { m.pack_adapter_status(v, &status); }},
      {"remote_adapter_status", [&](NIM_message& m) { m.pack_remote_adapter_status(v, &source, &status); }},
      {"incoming_msg", [&](NIM_message& m) { m.pack_incoming_msg_IPv4(v, &remote, 76, packet); }},
      {"incoming_msg_nonip", [&](NIM_message& m) { m.pack_incoming_msg_nonIP(v, "/dev/ttyS0", 76, packet); }},
      {"i_am_alive", [&](NIM_message& m) { m.pack_i_am_alive(v, &stats, &vendor); }},
      {"nim_error", [&](NIM_message& m) { m.pack_nim_error(v, &error); }},
  };
  for (auto& [name, pack] : all) {
    // A new message for each entry keeps the status and bytes of one pack call apart from those of
    // the next.
    NIM_message m(nullptr, kNimMessageSize, nullptr);
    pack(m);
    // A message the packer refuses is passed over, so a name in the table without a seed file
    // means that its pack call failed.
    if (m.status() != NIM_MESSAGE_OK) continue;
    // wire_size() bounds the copy, so the seed holds the packed message and not the unused rest of
    // the buffer.
    write_seed("tests/proto/hb_module/fuzz/messages/seeds", name, Bytes(m.data(), m.data() + m.wire_size()));
  }
}

void serial_frames() {
  std::uint8_t packet[100];
  // The product is cut to a byte: index 36 gives 252 and index 37 gives 259 - 256 = 3. As 7 is
  // odd, no value repeats within the 100 bytes, so a lost or shifted byte shows.
  for (int i = 0; i < 100; ++i) packet[i] = static_cast<std::uint8_t>(i * 7);
  Bytes stream;
  for (int len : {76, 100}) {
    std::uint8_t frame[4096];
    std::size_t size = 0;
    // A packet that cannot be encoded is left out of the joined stream as well as of the single
    // seeds.
    if (encode_serial_frame(packet, len, frame, sizeof frame, size) != serial_encode_status::ok) continue;
    write_seed("tests/netmon/serial/fuzz/frames/seeds", "frame_" + std::to_string(len), Bytes(frame, frame + size));
    stream.insert(stream.end(), frame, frame + size);
  }
  // Both frames back to back, so a reader has to find where the second begins.
  write_seed("tests/netmon/serial/fuzz/frames/seeds", "two_frames", stream);
}

void machines_lists() {
  // Common start of the full lists. The refreshes below use instance 8 with the same configuration
  // id 1234, and the last of them instance 9 with id 99.
  const std::string head = "*InstanceNumber=7\n*configId=1234\n";
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  // Refreshes of the target's start list (0x01 first): a node added and a network
  // gone, an address moved, a new instance with another configuration id.
  const std::string refresh = "\x01*InstanceNumber=8\n*configId=1234\n*!TS_realm=CLUSTER\n";
  write_seed("tests/pulsard/config/fuzz/machines_list/seeds", "refresh_node_added",
             text(refresh + "Network Name ip_net_0\nNetwork Type ether\n1 lo 127.0.0.1\n2 lo 127.0.0.2\n"
                            "3 lo 127.0.0.3\n"));
  write_seed("tests/pulsard/config/fuzz/machines_list/seeds", "refresh_address_moved",
             text(refresh + "Network Name ip_net_0\nNetwork Type ether\n1 lo 127.0.0.1\n2 lo 127.0.0.9\n"
                            "Network Name ip_net_1\nNetwork Type ether\n1 lo 127.0.1.1\n2 lo 127.0.1.2\n"));
  // The hex escape ends at the asterisk, which is not a hex digit. Text starting with a digit or a
  // letter from a to f right after it would be taken into the escape.
  write_seed("tests/pulsard/config/fuzz/machines_list/seeds", "refresh_other_config",
             text("\x01*InstanceNumber=9\n*configId=99\nNetwork Name ip_net_0\nNetwork Type ether\n"
                  "1 lo 127.0.0.1\n"));
  write_seed("tests/pulsard/config/fuzz/machines_list/seeds", "one_network",
             text(head + "*!TS_realm=CLUSTER\nNetwork Name lo_net_0\nNetwork Type ether\n1 lo 127.0.0.1\n"));
  // Mixes settings for the whole list with settings under a network, such as TS_Sensitivity 6 at
  // the top and 4 under ip_net_0. It also has a comment, an empty line, a node with a dot for its
  // address, and adapter lines with and without a fourth field.
  write_seed("tests/pulsard/config/fuzz/machines_list/seeds", "everything",
             text(head +
                  "*!TS_realm=CLUSTER\nTS_Frequency=2\nTS_Sensitivity=6\nTS_FixedPriority=30\nTS_LogLength=7000\n"
                  "*!TS_PinText\n*!TS_PinData\n*!TS_PinStack\n*!NORQActivEVersioN=2030200\n"
                  "*!NIM_adapter_name=fastnim\n*!NIM_adapter_pathname=/opt/fastnim\n*!NIM_adapter_parameters=-x 1\n"
                  "*!Local_adapter eth1 fastnim\n*!PuLsArSeCStatus=off\n* a comment\n\n"
                  "Network Name ip_net_0\nNetwork Type ether\n*!TS_Frequency=0\n*!TS_FrequencyFraction=500000\n"
                  "*!TS_Sensitivity=4\n*!NIM_pathname=/usr/sbin/norq/bin/ipnetmon\n*!NIM_parameters=-p 9\n"
                  "*!NIM_Broadcast=0\n*!NIM_Src_Routing=1\n*!Service Address=10.1.0.100\n"
                  "*!Node of Service Address=2\n1 eth0 10.1.0.1\n2 eth0 10.1.0.2\n3 eth0 . \n"
                  "Network Name ip_net_1\nNetwork Type ether\n1 eth1 10.2.0.1\n2 eth1 10.2.0.2 devx\n"
                  "Network Name rs232_0\nNetwork Type rs232\n1 tty0 10.3.0.1 /dev/ttyS0\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <source tree>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // The generators share nothing but g_root, so they can run in any order or be run singly while a
  // format is being changed.
  peer_packets();
  client_requests();
  client_records();
  module_messages();
  serial_frames();
  machines_lists();
  return 0;
}
