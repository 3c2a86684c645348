// What the command layer keeps with a tracking block beyond its fixed fields (hung
// in ctb_local_list): the handles its handle commands name, the data all commands of
// a resource-manager command group share, a definition query's class list and the
// groups of a validate-handles command. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

struct cmd_trkng_blk;

struct qdef_class_entry {
  std::uint16_t class_id, node, flags;  // flags: 1 descriptions wanted, 2 not available
};

struct handle_group {
  std::uint16_t node;
  std::uint16_t class_id;
  std::uint32_t routing;
  std::vector<std::uint8_t> record;  // resource-manager record 0x4001
};

struct cmd_parts {
  std::vector<kz_resource_handle_t> handles;
  // A peer's registration: the first evaluation the registering node asks for
  // each of its handles (1, 2 or 4; 0 this node's own choice), by position.
  std::vector<std::uint16_t> first_eval;
  std::vector<std::uint8_t> shared;          // select string and attribute list of the group
  std::vector<qdef_class_entry> qdef_list;   // eye-catcher 0x51444C30 in the wire form
  std::uint32_t qdef_next = 0;
  std::vector<kz_resource_handle_t> bad_handles;
  std::vector<handle_group> groups;
};

// The block's parts, made on first use.
cmd_parts* parts_of(cmd_trkng_blk* ctb);
const cmd_parts* parts_if(const cmd_trkng_blk* ctb);
