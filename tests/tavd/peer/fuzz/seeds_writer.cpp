// Writes the seeds of the peer receive fuzz target: a command from node 1 (its
// class known and unknown), answers aimed at the waiting command, a reject, a
// class list and a fetch, each as the target's input form.
#include <cstdio>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/tav_peer/peer_records.h"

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
  write(d + "/redirected_to_node3", {{8, redirected_answer(0x103)}});
  write(d + "/redirected_here", {{8, redirected_answer(0x102)}});
  write(d + "/redirected_to_no_node", {{8, redirected_answer(0x999)}});
  return 0;
}
