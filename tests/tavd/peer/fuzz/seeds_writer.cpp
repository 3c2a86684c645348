// Writes the seeds of the peer receive fuzz target: a command from node 1 (its
// class known and unknown), answers aimed at the waiting command, a reject, a
// class list and a fetch, a match set whose select string names the sending
// node's locator, each as the target's input form.
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/tav_peer/peer_records.h"
#include "tests/tavd/peer/node_handle.h"

using namespace tpeer;

namespace {

void write(const std::string& path, const std::vector<std::pair<std::uint8_t, Bytes>>& chunks) {
  std::vector<std::uint8_t> out;
  for (const auto& [sel, d] : chunks) {
    out.push_back(sel);
    out.push_back(static_cast<std::uint8_t>(d.size()));
    out.push_back(static_cast<std::uint8_t>(d.size() >> 8));
    out.insert(out.end(), d.begin(), d.end());
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

Bytes command(std::uint16_t cls) {
  PeerCommandParts c;
  c.class_id = cls;
  c.flags = 0x0408;
  c.kind = 4;
  c.version = 0x14;
  c.commands = 1;
  c.codes = {0x0a};
  rmp::Bytes g = rmp::make_command_group(0, 0, {}, {}, {rmp::make_get_attrs({1, 2})});
  c.args.assign(g.begin(), g.end());
  return make_command_message(make_command_record(c), {}, {7, 1, 3}, 0).at(0);
}

// An ordered group of `count` onlines of ZEQ.TestRsrc from node 1, with the
// handle records of its resources this node serves.
Bytes online_group(std::uint32_t count, const std::vector<HandleRecord>& handles) {
  PeerCommandParts c;
  c.class_id = 200;
  c.flags = 0x0400;
  c.kind = 4;
  c.version = 0x14;
  c.commands = count;
  std::vector<rmp::Bytes> cmds;
  for (std::uint32_t i = 0; i < count; ++i) {
    c.codes.push_back(0x35);
    rmp::Bytes online(40, 0);
    store_u32(online.data(), 40, kHostOrder);
    store_u16(online.data() + 4, 0x4015, kHostOrder);
    cmds.push_back(online);
  }
  rmp::Bytes g = rmp::make_command_group(0, 0, {}, {}, cmds);
  c.args.assign(g.begin(), g.end());
  return make_command_message(make_command_record(c), handles, {15, 1, 15}, 0).at(0);
}

// A select-and-monitor of a registration of node 1, its select string made there.
std::vector<Bytes> match_set_message(std::uint16_t cls, const std::string& select, const SendIds& ids) {
  PeerCommandParts c;
  c.class_id = cls;
  c.flags = 0x2400;
  c.kind = 6;
  c.version = 0x14;
  c.commands = 1;
  c.codes = {0x03};
  std::size_t len = (18 + select.size() + 1 + 7) & ~std::size_t{7};
  c.args.assign(len, 0);
  store_u32(c.args.data(), static_cast<std::uint32_t>(len), kHostOrder);
  store_u32(c.args.data() + 4, 5, kHostOrder);
  store_u32(c.args.data() + 8, 77, kHostOrder);
  store_u32(c.args.data() + 12, 1, kHostOrder);
  auto sl = static_cast<std::uint16_t>(select.size());
  std::memcpy(c.args.data() + 16, &sl, 2);
  std::memcpy(c.args.data() + 18, select.c_str(), select.size() + 1);
  return make_command_message(make_command_record(c), {}, ids, 0);
}
Bytes match_set(std::uint16_t cls) {
  return match_set_message(cls, "(NodeIDs |< {0x0000000000000101}) && (Name == 'x')", {8, 1, 6}).at(0);
}

Bytes answer(bool last) {
  Bytes rec(56 + kPrtSize, 0);
  store_u32(rec.data(), static_cast<std::uint32_t>(rec.size()), kHostOrder);
  store_u32(rec.data() + 4, 0x8800000a, kHostOrder);
  store_u32(rec.data() + 32, 0x4000A, kHostOrder);
  store_u32(rec.data() + 52, 56, kHostOrder);
  Trailer t;
  t.flags = last ? kTrailerLast : 0;
  put_trailer(rec.data() + 56, t);
  return make_response_message({{rec.data(), rec.size()}}, {9, 1, 4}).at(0);
}

// An answer for ZEQ.TestGlobal's resource 1 that says the node of `node_id` serves it.
Bytes redirected_answer(std::uint64_t node_id) {
  Bytes rec(80 + kPrtSize, 0);
  store_u32(rec.data(), static_cast<std::uint32_t>(rec.size()), kHostOrder);
  store_u32(rec.data() + 4, 0x8800000c, kHostOrder);
  store_u32(rec.data() + 32, 0x40014, kHostOrder);
  store_u32(rec.data() + 52, 80, kHostOrder);
  kz_resource_handle_t h{};
  h.header = 201;
  h.id4 = 1;
  put_handle(rec.data() + 56, h);
  Trailer t;
  t.flags = kTrailerLast | kTrailerRedirected;
  t.node_id = node_id;
  put_trailer(rec.data() + 80, t);
  return make_response_message({{rec.data(), rec.size()}}, {9, 1, 4}).at(0);
}

// A select-and-monitor answer for registration `which` (0 subdivided, 1
// globalized, 2 management domain) as the target aims it.
Bytes sami(std::uint32_t which, std::uint32_t type, std::uint32_t result, std::uint64_t value,
           const std::vector<kz_resource_handle_t>& handles, const std::string& text = "Name == 'x'") {
  SamiResponse r;
  r.result = result;
  r.id1 = which;
  r.type = type;
  r.value = value;
  return make_sami_message(r, result ? text : "", handles, {10, 1, 1}).at(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  std::string d = argv[1];
  write(d + "/command_known_class", {{0, command(200)}});
  write(d + "/command_unknown_class", {{1, command(250)}});
  write(d + "/answers_node1_node3", {{4, answer(false)}, {4, answer(true)}, {5, answer(true)}});
  write(d + "/reject", {{0, make_reject_message({1, 0, 0, 0x0a, 4}, {2, 1, 1}).at(0)}});
  write(d + "/class_list", {{0, make_class_list_message({{202, 9, "ZEQ.TestPlain"}, {77, 1, "../x"}}, {3, 1, 1}).at(0)}});
  write(d + "/fetch", {{1, make_cdef_fetch_message({200, 3, "ZEQ.TestRsrc"}, {4, 1, 1}).at(0)}});
  write(d + "/unknown_sender", {{2, command(200)}});
  // Ordered groups whose first commands' resources are other nodes': this node
  // answers from its own resources' commands on (and drops records of a
  // command the group does not have).
  write(d + "/ordered_group_later_resources_here",
        {{0, online_group(3, {{kz::test::node_handle(200, 0x102, 1), 1, 0}, {kz::test::node_handle(200, 0x102, 2), 2, 0}})}});
  write(d + "/ordered_group_resource_past_the_group", {{0, online_group(2, {{kz::test::node_handle(200, 0x102, 1), 2, 0}})}});
  write(d + "/match_set_locator", {{0, match_set(200)}});
  // The management domain: notices of managed nodes 4 and 5 (one moving into
  // a peer domain of its own), a reject of the command waiting for node 4
  // (redirected to node 5, whose answer comes), a notice from the server.
  MnPd pd;
  pd.name = "pdG";
  pd.in_peer_domain = true;
  pd.cluster_id = 0x99;
  pd.node_ids = {0x204, 0x205};
  MnPd none;
  write(d + "/mgmt_notices", {{8, make_mn_pd_message(pd, {5, 1, 1}).at(0)}, {9, make_mn_pd_message(none, {6, 1, 1}).at(0)},
                              {0x18, make_mn_pd_message(pd, {7, 1, 1}).at(0)}});
  write(d + "/mgmt_reject_redirect", {{0x28, make_reject_message({1, 0, 0, 0x0a, 4}, {8, 1, 1}).at(0)},
                                      {0x29, answer(true)}});
  write(d + "/mgmt_command_from_server", {{0x18, command(200)}, {0x0a, command(201)}});
  write(d + "/redirected_to_node3", {{0x40, redirected_answer(0x103)}});
  write(d + "/redirected_here", {{0x40, redirected_answer(0x102)}});
  write(d + "/redirected_to_no_node", {{0x40, redirected_answer(0x999)}});
  // Answers about the client's registrations whose match sets nodes keep.
  write(d + "/sami_ack_names_node3", {{0x80, sami(0, 7, 0, 0x103, {})}});
  write(d + "/sami_ack_of_the_asked_node", {{0x80, sami(0, 7, 0, 0x101, {})}});
  write(d + "/sami_unlink_gone_on_node3", {{0x81, sami(0, 8, 0, 0x103, {kz::test::node_handle(200, 0x103, 2)})}});
  write(d + "/sami_relisting_node1", {{0x80, sami(0, 2, 0, 0x101, {kz::test::node_handle(200, 0x101, 1), kz::test::node_handle(200, 0x101, 7)})}});
  write(d + "/sami_global_kept_by_node3", {{0x80, sami(1, 2, 4, 0x103, {})}});
  write(d + "/sami_global_removal", {{0x80, sami(1, 5, 0, 0x101, {kz::test::plain_handle(201, 1)})}});
  write(d + "/sami_mgmt_kept_by_node5", {{0x88, sami(2, 2, 4, 0x205, {})}});
  write(d + "/sami_mgmt_listing_node4", {{0x88, sami(2, 1, 0, 0x204, {kz::test::plain_handle(201, 3)})}});
  // An error answer whose text is a selection of 5000 bytes (cut to fit its fragment).
  write(d + "/sami_error_long_text", {{0x80, sami(0, 1, 2, 0x101, {}, std::string(5000, 's'))}});
  // Match sets of 5000-byte selections for node 3 (level 9) and node 1, which
  // the manager cannot start here, then the managers' removals of kind 10 in a
  // domain of level 3 and of level 11, with a plain and a node's handle.
  const std::string long_select = "Name == 'x' || Mode == '" + std::string(5000, 'm') + "'";
  std::vector<std::pair<std::uint8_t, Bytes>> chunks;
  for (Bytes& f : match_set_message(200, long_select, {21, 1, 21})) chunks.push_back({1, f});
  for (Bytes& f : match_set_message(200, long_select, {22, 1, 22})) chunks.push_back({0, f});
  for (std::uint8_t managers : {0x03, 0x07, 0x0f, 0x04}) chunks.push_back({managers, {}});
  write(d + "/match_sets_long_then_removals", chunks);
  // Active versions of pdF's members, and a long notice of node 4 with its version.
  MnPd f;
  f.name = "pdF";
  f.in_peer_domain = true;
  f.cluster_id = 0x77;
  f.node_ids = {0x204, 0x205};
  f.active_version = 0x02040100;
  write(d + "/active_versions", {{8, make_active_version_message(0x02030003, {11, 1, 1}).at(0)},
                                 {9, make_active_version_message(0x02040100, {12, 1, 1}).at(0)},
                                 {0x18, make_active_version_message(0x02040100, {13, 1, 1}).at(0)}});
  write(d + "/mgmt_notice_with_version", {{8, make_mn_pd_message(f, {14, 1, 1}).at(0)}});
  return 0;
}
