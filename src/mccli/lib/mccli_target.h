// The resources one operand of a resource command picks: by handle (-r), by
// class, name and node (-o), or by class and selection (-s); commands that
// also take class operands (-c, -C) mark those kClass. What follows the
// picking pieces (arguments, attribute names, an action) is the command's.
#pragma once

#include <string>

#include "mccli/lib/mccli_mc.h"

namespace mccli {

enum Kind { kByName = 0, kBySelection = 1, kByHandle = 2, kClass = 3 };

struct Target {
  Kind kind = kByName;
  std::string operand, class_name, selection;
  bool have_class = true, have_selection = false;
  kz_resource_handle_t handle{};
};

struct TargetForms {
  // -o: a node that is a whole number selects by NodeList.
  bool numeric_nodes = true;
  // -s: the text must hold a separator after the class.
  bool selection_needs_sep = true;
};

// Reads the picking pieces of a -r, -o or -s operand into t. Returns how many
// separators stand before the operand's rest (1, 3 or 2), or -1 when the
// operand is refused (the handle parser or the operand error reported it).
int parse_target(int opt, const std::string& arg, const std::string& sep, const TargetForms& forms, Target& t);

// The class of a handle operand, looked up once: 0, or -1 when it cannot be had.
int resolve_class(mc_sess_hndl_t session, Target& t);

// The handles an operand serves: its own handle, or the resources of its
// class that its selection picks (all without one). A listing is released
// with the object.
class TargetHandles {
 public:
  TargetHandles() = default;
  TargetHandles(const TargetHandles&) = delete;
  TargetHandles& operator=(const TargetHandles&) = delete;
  ~TargetHandles();

  // 0, or -1 when the listing failed; what it found stays in list and count.
  int fetch(mc_sess_hndl_t session, Target& t);

  kz_resource_handle_t* list = nullptr;
  unsigned count = 0;

 private:
  bool listed_ = false;
};

// One line for a resource served: with -e the operand and the delimiter
// first, then the handle.
void print_handle_line(const Target& t, bool e, const std::string& out_sep, const kz_resource_handle_t& handle);

// Ends an operand's output: with -e, an operand that printed no line and did
// not fail still gets one (the operand and the delimiter).
void finish_operand(const Target& t, bool e, const std::string& out_sep, bool printed, int result);

}  // namespace mccli
