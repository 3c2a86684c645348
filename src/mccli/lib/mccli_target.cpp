/*
 * Turns the text of a -r, -o or -s operand into a Target and the Target into resource handles.
 * parse_target works without a session, so the class of a handle operand is left open until
 * resolve_class asks for it. TargetHandles::fetch then supplies the handles, and the two print
 * functions write the result lines.
 */
#include "mccli/lib/mccli_target.h"

#include <cstdio>
#include <cstdlib>

#include "mccli/lib/mccli_cmd.h"
#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_ops.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_parse.h"
#include "mccli/lib/mccli_select.h"

namespace mccli {

int parse_target(int opt, const std::string& arg, const std::string& sep, const TargetForms& forms, Target& t) {
  switch (opt) {
    case 'r':
      t.kind = kByHandle;
      t.have_class = false;
      t.operand = before_sep(arg, sep, 1);
      if (mccli_parse_rh(t.operand.c_str(), &t.handle) != 0) return -1;
      return 1;
    case 'o':
      t.kind = kByName;
      t.class_name = before_sep(arg, sep, 1);
      if (t.class_name.empty()) {
        mccli_operand_error(arg.c_str());
        return -1;
      }
      t.operand = before_sep(arg, sep, 3);
      // With the separator ::, Cls::r1::5 gives (Name=='r1')&&(NodeList|<{5}) when numeric nodes
      // are allowed. Empty pieces give an empty selection, which fetch passes on as null.
      t.selection = selection_for(piece(arg, sep, 1), piece(arg, sep, 2), forms.numeric_nodes);
      t.have_selection = !t.selection.empty();
      return 3;
    case 's':
      t.kind = kBySelection;
      t.class_name = before_sep(arg, sep, 1);
      if ((forms.selection_needs_sep && count_seps(arg, sep) < 1) || t.class_name.empty()) {
        mccli_operand_error(arg.c_str());
        return -1;
      }
      t.operand = before_sep(arg, sep, 2);
      t.selection = piece(arg, sep, 1);
      t.have_selection = !t.selection.empty();
      return 2;
  }
  return -1;
}

int resolve_class(mc_sess_hndl_t session, Target& t) {
  if (t.have_class) return 0;
  char* name = nullptr;
  if (mccli_get_class_name(session, mccli_handle_class_id(&t.handle), &name) != 0 || !name) return -1;
  t.class_name = name;
  t.have_class = true;
  return 0;
}

// Only a listing is freed: for a handle operand, list points into the Target itself.
TargetHandles::~TargetHandles() {
  if (listed_) std::free(list);
}

int TargetHandles::fetch(mc_sess_hndl_t session, Target& t) {
  if (t.kind == kByHandle) {
    // The Target must outlive this object, since no copy of the handle is made.
    list = &t.handle;
    count = 1;
    return 0;
  }
  // Set before the call so that whatever a failed listing left in list is still released.
  listed_ = true;
  return mccli_get_rsrc_list(session, t.class_name.c_str(), t.have_selection ? t.selection.c_str() : nullptr, &list,
                             &count);
}

void print_handle_line(const Target& t, bool e, const std::string& out_sep, const kz_resource_handle_t& handle) {
  if (e) std::printf("%s%s", t.operand.c_str(), out_sep.c_str());
  mccli_format_rh(&handle, stdout);
  std::fputc('\n', stdout);
}

void finish_operand(const Target& t, bool e, const std::string& out_sep, bool printed, int result) {
  if (!printed && result == 0 && e) std::printf("%s%s\n", t.operand.c_str(), out_sep.c_str());
  std::fflush(stdout);
}

}  // namespace mccli
