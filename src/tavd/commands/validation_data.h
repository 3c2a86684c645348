// The validation data each validator hands its formatter, and which the row's
// release function frees. A formatter takes over what it moves out (node scope,
// tracking block, select strings, derived data) by clearing it here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavd/commands/validate_common.h"

struct vd_target {
  std::uint16_t class_id = 0x1FFF;
  std::uint32_t routing = 0;
  select_result sel;  // node scope and the select string for the managers
};

struct vd_register : vd_target {
  bool has_select_copy = false;
  std::string select_copy;  // the client's own select string
  char kind = 'c';          // the expression's attribute kind ('p', 'P', 'd', 'D')
  bool node_name = false;
  expr_record expr;
  std::vector<std::int32_t> ids;
};

struct vd_query : vd_target {
  char kind = 'p';
  bool node_name = false;
  std::uint32_t defined = 0;  // attributes of the kind the class defines
  std::vector<std::int32_t> ids;
};

struct vd_qdef {
  std::uint16_t class_id = 0x1FFF;
  char kind = 0;        // attributes 'p', 'P', 'd', 'D'; structured data and valid values 'a', 'A', 'c'
  char item_kind = 0;   // for 'a' and 'A': the attribute or action kind
  std::uint32_t use = 0;
  std::vector<std::int32_t> ids;
};

struct vd_define {
  std::uint16_t class_id = 0x1FFF;
  std::uint32_t routing = 0;
  std::vector<attr_value> values;
  std::vector<std::uint8_t> derived;
  std::uint16_t node = 0;
  bool has_node = false;
  peer_domain_trkng_blk* ptb = nullptr;
  ~vd_define() { free_ptb(ptb); }
};

struct vd_undefine {
  std::uint16_t class_id = 0x1FFF;
  std::uint32_t routing = 0;
  peer_domain_trkng_blk* ptb = nullptr;
  ~vd_undefine() { free_ptb(ptb); }
};

struct vd_class {
  std::uint16_t class_id = 0x1FFF;
  std::uint32_t routing = 0;
};

struct vd_set : vd_target {
  char kind = 'p';
  std::vector<attr_value> values;
  std::vector<std::uint8_t> derived;
};

struct vd_action : vd_target {
  std::int32_t action_id = -1;
};

struct vd_online {
  std::vector<std::uint64_t> node_ids;
  bool has_nodes = false;
};
