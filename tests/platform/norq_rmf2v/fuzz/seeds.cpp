// Writes the seeds of the framework's fuzz targets with the encoders the
// daemon and the framework use: command groups of every command the daemon
// sends a class or resource (first byte: the byte order), and change sets of
// every kind.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_seed_writer.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "tests/platform/norq_rmf2v/fuzz/fuzz_classes.h"

namespace {

// Wraps one command for one target. Here kind 2 goes with a plain class id and kind 3 with a tag
// made by make_tag.
rmp::Bytes group(std::uint16_t kind, std::uint64_t value, const rmp::Bytes& cmd) {
  rmp::Target t;
  t.kind = kind;
  t.value = value;
  return rmp::make_command_group(1, 1, rmp::Bytes(8, 0), {t}, {cmd});
}

// The target takes the byte order from the low bit of the first byte, so the 0 put in front means
// little-endian.
void seed(const std::string& dir, const std::string& name, const rmp::Bytes& msg) {
  std::vector<std::uint8_t> b{0};
  b.insert(b.end(), msg.begin(), msg.end());
  fuzzseed::write_seed(dir, name, b);
}

kz_value_t text(const char* s) {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  // The two targets read different input: a command group starts with the order byte, a change set
  // is decoded from its first byte. Their seeds therefore stay in separate directories.
  std::string groups = dir + "/command_group", sets = dir + "/change_set";
  std::filesystem::create_directories(groups);
  std::filesystem::create_directories(sets);
  kz_resource_handle_t h{};
  // The class id sits in the low bits: 77 is 0x4d, which makes the header 0x404d.
  h.header = 0x4000 | rmfuzz::kClassId;
  h.id3 = 5;
  std::uint64_t tag = rmp::make_tag(rmfuzz::kClassId, 0);
  kz_value_t u{};
  u.val_uint32 = 4;
  // Attribute 0 is Name and 2 is Weight, so this defines a resource "a" of weight 4.
  seed(groups, "define", group(2, rmfuzz::kClassId, rmp::make_define({{0, KZ_CHAR_PTR, text("a")}, {2, KZ_UINT32, u}}, nullptr)));
  seed(groups, "undefine", group(2, rmfuzz::kClassId, rmp::make_undefine(h)));
  seed(groups, "enumerate", group(2, rmfuzz::kClassId, rmp::make_enumerate(nullptr)));
  // Seeds do not build on one another: the target deletes its rows after each input, so the row
  // from the define seed is gone when this one runs.
  seed(groups, "select", group(2, rmfuzz::kClassId, rmp::make_enumerate("(loc |< {__NodeID}) && (Weight > 1)")));
  seed(groups, "validate", group(2, rmfuzz::kClassId, rmp::make_validate_handles({h})));
  seed(groups, "bind", group(2, rmfuzz::kClassId, rmp::make_bind_rcp({{h, 1}})));
  seed(groups, "unbind", group(2, rmfuzz::kClassId, rmp::make_unbind_rcp({0})));
  seed(groups, "get_class", group(2, rmfuzz::kClassId, rmp::make_get_attrs({0, 1})));
  seed(groups, "get_rsrc", group(3, tag, rmp::make_get_attrs({0, 2, 4})));
  // For a class target the ids index kClassAttrs, so 1 is Note, a string; in the next seed 2 is
  // Weight.
  seed(groups, "set_class", group(2, rmfuzz::kClassId, rmp::make_set({{1, KZ_CHAR_PTR, text("n")}})));
  seed(groups, "set_rsrc", group(3, tag, rmp::make_set({{2, KZ_UINT32, u}})));
  seed(groups, "action", group(2, rmfuzz::kClassId, rmp::make_action(0, nullptr)));
  seed(groups, "notify", group(3, tag, rmp::make_pattr_notify(true, {0, 2})));
  seed(groups, "monitor", group(3, tag, rmp::make_start_monitor({{0, 10}, {1, 10}})));
  seed(groups, "unmonitor", group(3, tag, rmp::make_stop_monitor({0})));
  rmp::MatchCmd m;
  m.id = 1;
  m.seq = 2;
  m.mode = 2;
  m.select = "Weight > 2";
  seed(groups, "match", group(2, rmfuzz::kClassId, rmp::make_start_monitor_match(m)));
  // The 1 and 2 repeat the id and seq of the match above.
  seed(groups, "unmatch", group(2, rmfuzz::kClassId, rmp::make_stop_monitor_match(1, 2)));
  rmp::ClientIdentity who;
  who.flags = rmp::kIdentityKernelCreds;
  who.uid = 1000;
  who.gid = 1000;
  who.network = "alice@0x0123456789abcdef";
  rmp::Target ct;
  ct.kind = 2;
  ct.value = rmfuzz::kClassId;
  // Calls make_command_group itself because group() has no way to pass a client identity.
  seed(groups, "define_with_identity",
       rmp::make_command_group(1, 1, rmp::Bytes(12, 0), {ct}, {rmp::make_define({{0, KZ_CHAR_PTR, text("b")}}, nullptr)},
                               kHostOrder, rmp::make_client_identity(who)));
  // This target has no class id of its own; the class to bind is named inside the command.
  rmp::Target mt;
  mt.kind = 1;
  seed(groups, "bind_classes", rmp::make_command_group(0, 0, rmp::Bytes(8, 0), {mt}, {rmp::make_bind_rccp({rmfuzz::kClassId})}));
  // In the other byte order.
  std::vector<std::uint8_t> big{1};
  rmp::Target t;
  t.kind = 2;
  t.value = rmfuzz::kClassId;
  // The order is given twice, since the command is encoded before the group is put around it.
  // seed() cannot write this one: it puts 0 in front, and big-endian needs 1.
  auto g = rmp::make_command_group(1, 1, rmp::Bytes(8, 0), {t}, {rmp::make_get_attrs({0}, ByteOrder::kBig)}, ByteOrder::kBig);
  big.insert(big.end(), g.begin(), g.end());
  fuzzseed::write_seed(groups, "get_class_big", big);

  norq_rmf2v::RMVuChangeSet cs;
  cs.baseVersion = 1;
  cs.newVersion = 2;
  // Objects 3 and 6 are the ids under which the change-set target registers the class and the
  // file; the changes below use the same two.
  cs.objectVersions = {{3, 2}, {6, 2}};
  norq_rmf2v::RMVuChange add;
  add.kind = norq_rmf2v::RMVuChange::kAdd;
  add.objId = 3;
  add.handle = h;
  add.values.add(0, KZ_CHAR_PTR, text("x"));
  kz_value_t hv{};
  // Only the address of h is stored, so h has to stay alive and unchanged until the sets are
  // encoded.
  hv.ptr_rsrc_handle = &h;
  add.values.add(1, KZ_RSRC_HANDLE_PTR, hv);
  add.values.add(2, KZ_UINT32, u);
  cs.changes.push_back(add);
  // The copy keeps the handle and values of the add, so it changes the very row added just before
  // it.
  norq_rmf2v::RMVuChange chg = add;
  chg.kind = norq_rmf2v::RMVuChange::kChange;
  cs.changes.push_back(chg);
  norq_rmf2v::RMVuChange cls;
  cls.kind = norq_rmf2v::RMVuChange::kClass;
  cls.objId = 3;
  // In a class change, id 0 means Mode, an integer, whereas in the row changes above it is Name.
  cls.values.add(0, KZ_UINT32, u);
  cs.changes.push_back(cls);
  norq_rmf2v::RMVuChange file;
  file.kind = norq_rmf2v::RMVuChange::kFile;
  file.objId = 6;
  file.file = {'a', 'b'};
  cs.changes.push_back(file);
  fuzzseed::write_seed(sets, "add_change_class_file", norq_rmf2v::rm_encode_change_set(cs));
  norq_rmf2v::RMVuChangeSet full;
  full.full = true;
  full.newVersion = 9;
  norq_rmf2v::RMVuChange clear;
  clear.kind = norq_rmf2v::RMVuChange::kClear;
  clear.objId = 3;
  // Order matters: the clear empties the object, the add puts one row in, and the delete after it
  // names that row by the same handle.
  full.changes.push_back(clear);
  full.changes.push_back(add);
  norq_rmf2v::RMVuChange del;
  del.kind = norq_rmf2v::RMVuChange::kDelete;
  del.objId = 3;
  del.handle = h;
  full.changes.push_back(del);
  fuzzseed::write_seed(sets, "full_clear_add_delete", norq_rmf2v::rm_encode_change_set(full));
  return 0;
}
