// Writes the seeds of the command-stream fuzz target: command groups of every
// command the daemon sends, with values of several types, and its notifications.
#include <cstring>

#include "fuzz_seed_writer.h"
#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"

int main(int argc, char** argv) {
  using namespace rmp;
  std::string dir = fuzzseed::seed_dir(argc, argv);
  // The one handle that the bind, undefine and validate seeds share; its class, 210, matches the
  // targets below.
  kz_resource_handle_t h{210, 0, 0, 0, 0, 9};
  // A resource is addressed by a tag packing class 210, index 3 and position 0, while the class
  // target below holds the bare class id.
  std::vector<Target> resource = {{kTargetResource, 0, make_tag(210, 3, 0)}};
  std::vector<Target> klass = {{kTargetClass, 0, 210}};
  ValueOut name;
  name.id = 0;
  name.type = KZ_CHAR_PTR;
  name.value.ptr_char = const_cast<char*>("web");
  ValueOut port;
  port.id = 1;
  port.type = KZ_INT32;
  port.value.val_int32 = 8080;
  // Zeroed room for a count and two elements. Both the define and the action seeds encode it
  // through input, the last time for action_with_identity, so it must live until that seed is
  // written.
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  sd->count = 2;
  sd->elements[0].type = KZ_INT32;
  sd->elements[0].value.val_int32 = 1;
  sd->elements[1].type = KZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = const_cast<char*>("now");
  kz_value_t input{};
  input.ptr_sd = sd;
  // The command bodies are encoded while this array is being initialised, so name, port and input
  // must be complete before it.
  struct Seed {
    const char* name;
    std::vector<Target> targets;
    Bytes command;
  } seeds[] = {
      {"bind_rccp", {{kTargetManager, 0, 0}}, make_bind_rccp({210, 202})},
      {"bind_rcp", klass, make_bind_rcp({{h, 0}})},
      {"unbind_rcp", klass, make_unbind_rcp({3, 4})},
      {"enumerate", klass, make_enumerate("Name == \"web\"")},
      {"define", klass, make_define({name, port}, &input)},
      {"undefine", klass, make_undefine(h)},
      {"set", resource, make_set({name, port})},
      {"get", resource, make_get_attrs({0, 1})},
      {"action", resource, make_action(0, &input)},
      {"start_monitor", resource, make_start_monitor({{0, 30}, {1, 30}})},
      {"stop_monitor", resource, make_stop_monitor({0, 1})},
      {"match", klass, make_start_monitor_match({7, 9, 2, "Port > 100"})},
      {"validate", klass, make_validate_handles({h})},
  };
  // Each body goes alone into a group with block index 5, sequence 6 and no shared data, and each
  // group alone into a stream, so a seed exercises one command.
  for (const Seed& s : seeds)
    fuzzseed::write_seed(dir, s.name, build_stream({make_command_group(5, 6, {}, s.targets, {s.command})}));
  // Six notifications in one stream. The last two wrap IP status and node status data, so both
  // status readers start from data they accept.
  fuzzseed::write_seed(dir, "notifications",
                       build_stream({make_client_id(), make_shmseg_id(3), make_error(1, 105), make_recovery_complete(210),
                                     make_tav_message(kNotMessageToRm, kMsgIpStatus, 0,
                                                      make_ip_status(0x11, {{true, "10.0.0.1"}})),
                                     make_tav_message(kNotMessageToRm, kMsgPeerNodeStatus, 0, make_node_status(0x11, true))}));
  ClientIdentity root;
  root.flags = kIdentityKernelCreds;
  root.uid = 0;
  root.gid = 0;
  root.network = "root@0x1f2e3d4c5b6a7988";
  // Three bytes of shared data put the identity record behind padding: 56 header bytes, 8 of
  // offset table and 3 shared make 67, so the record starts at 72.
  fuzzseed::write_seed(dir, "action_with_identity",
                       build_stream({make_command_group(5, 6, {1, 2, 3}, resource, {make_action(0, &input)}, kHostOrder,
                                                        make_client_identity(root))}));
  // The order this machine does not use. It is passed to the command, the group and the stream
  // alike, because each writes its own words.
  ByteOrder other = kHostOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
  fuzzseed::write_seed(dir, "swapped",
                       build_stream({make_command_group(5, 6, {}, resource, {make_set({name, port}, other)}, other)}, other));
  std::free(sd);
  return 0;
}
