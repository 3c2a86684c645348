// Writes the seeds of the manager-stream fuzz target: streams of each
// notification and of the answers to the harness's waiting commands, valid for
// the harness's state (the same blocks, tags and classes).
#include <cstdio>

#include "fuzz_seed_writer.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "tests/tavd/rmrsp/fuzz/rm_harness.h"

// The messages are built once, but the daemon state is rebuilt after each replay, because reading
// a stream changes it. Messages stay usable across rebuilds since they name waiting commands
// symbolically. A refused seed is only reported on stderr; its file stays and the exit status is
// still 0.
int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  rmfuzz::State st = rmfuzz::make_state();
  using namespace rmp;
  // Index 3 is the slot where make_state bound resource 7, so the tag finds an entry.
  std::uint64_t tag = make_tag(rmfuzz::kClassId, rmfuzz::kBoundIndex);
  auto v32 = [](std::int32_t id, std::uint32_t type, std::uint32_t x) {
    AttrValueIn a;
    a.id = id;
    a.type = type;
    a.value.val_uint32 = x;
    return a;
  };
  // Id and type must match the cached class attribute 1, a string; a mismatched type is rejected.
  AttrValueIn text;
  text.id = 1;
  text.type = KZ_CHAR_PTR;
  text.value.ptr_char = const_cast<char*>("owner");
  // Blocks by their symbolic references (the fuzz target resolves them).
  auto header = [&](std::uint16_t code, const cmd_trkng_blk* b, std::uint16_t kind, std::uint64_t target) {
    ResponseHeader h;
    h.code = code;
    h.flags = kRspLast;
    // The low bits follow the order of the array in resolve_blocks: bind gives 0xB10C0000,
    // enumerate 0xB10C0001, anything else the monitor batch.
    h.block_index = rmfuzz::kSymbolicBlock | (b == st.bind ? 0u : b == st.enumerate ? 1u : 2u);
    // resolve_blocks overwrites the sequence along with the index, so this value is not matched.
    h.block_seq = 1;
    h.target_kind = kind;
    h.target = target;
    return h;
  };
  // Sent with an empty handle list below, since an enumeration answer carrying both an error and
  // handles is rejected.
  ErrorArea err;
  err.code = 0x10001;
  err.dflt = "The resource %1$s is not defined.";
  err.args.push_back({5, 0, "r8"});
  BindRcpOut bound;
  // Resource 8 is the one waiting in the bind command; its tag takes index 4 because 3 already
  // belongs to resource 7.
  bound.handle = rmfuzz::handle(8);
  bound.tag = make_tag(rmfuzz::kClassId, 4);
  bound.ref = 0;
  MonitorRspOut mon;
  // Variable 1 is the one make_state put in the monitor start batch.
  mon.id = 1;
  mon.flags = kMonInShm;
  mon.shm_offset = 4096;
  struct Seed {
    const char* name;
    Bytes message;
  } seeds[] = {
      {"dattr_mod", make_attrs_modified(kNotDattrModified, kTargetResource, tag, {v32(0, KZ_INT32, 5)})},
      {"pattr_mod", make_attrs_modified(kNotPattrModified, kTargetClass, rmfuzz::kClassId, {v32(0, KZ_UINT32, 9), text})},
      {"undefined", make_rsrcs_undefined(rmfuzz::kClassId, {rmfuzz::handle(7)})},
      {"match_set", make_match_set_change(rmfuzz::kClassId, rmfuzz::handle(7), {{1, 2, 1}})},
      {"moved", make_rsrc_moved(rmfuzz::kClassId, rmfuzz::handle(7), 0x1234)},
      {"ready", make_shmseg_ready(kNone)},
      {"tav_message", make_tav_message(kNotMessageToTav, kMsgAskPeerNodeStatus, 0, {})},
      {"bind_rcp", make_bind_rcp_rsp(header(kCmdBindRcp, st.bind, kTargetClass, rmfuzz::kClassId), {bound})},
      {"enumerate", make_handles_rsp(header(kCmdEnumRsrc, st.enumerate, kTargetClass, rmfuzz::kClassId), nullptr,
                                     {rmfuzz::handle(7), rmfuzz::handle(9)})},
      {"enumerate_error", make_handles_rsp(header(kCmdEnumRsrc, st.enumerate, kTargetClass, rmfuzz::kClassId), &err, {})},
      {"start_monitor", make_start_monitor_rsp(header(kCmdStartMonitor, st.monitor, kTargetResource,
                                                      tag_with_position(tag, 0)),
                                               {mon})},
  };
  for (const Seed& s : seeds) {
    Bytes stream = build_stream({s.message});
    // Written before the references are resolved, so the file holds no block index of this run.
    fuzzseed::write_seed(dir, s.name, stream);
    // Each seed is read as the fuzz target reads it, and must not be refused.
    Bytes copy = stream;
    rmfuzz::resolve_blocks(copy.data(), copy.size(), st);
    if (int rc = parse_rsp_msg(st.rm, copy.data(), copy.size())) std::fprintf(stderr, "seed %s refused: %d\n", s.name, rc);
    rmfuzz::reset_state();
    // The reset freed the blocks st pointed to, so the next resolve_blocks needs fresh ones.
    st = rmfuzz::make_state();
  }
  // Two messages in one stream, and the other byte order.
  fuzzseed::write_seed(dir, "two", build_stream({seeds[0].message, seeds[2].message}));
  ByteOrder other = kHostOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
  // The order is passed to both the message and the stream so that they agree.
  fuzzseed::write_seed(dir, "swapped", build_stream({make_attrs_modified(kNotDattrModified, kTargetResource, tag,
                                                                         {v32(0, KZ_INT32, 5)}, other)},
                                                    other));
  rmfuzz::reset_state();
  return 0;
}
