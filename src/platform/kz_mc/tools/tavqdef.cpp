// tavqdef: prints resource class definitions as the monitoring daemon answers
// its definition queries (from the installed class definitions; no resource
// manager needs to run).
//
//   tavqdef [-n]          every class: name, id, properties
//   tavqdef [-n] class    one class with its attributes, actions, structured
//                         data of its command arguments and valid values
//     -n  no descriptive texts (display names, descriptions, labels)
// The texts come in the language of the process's locale (LANG, LC_ALL).
// Exit status: 0 (also for -h); 2 for a bad option or operand; 1 when the
// daemon answered an element with an error (its message is printed); the
// library's code when a query could not be made.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_qdef.h"

namespace {

// Raised by failed for each element error it reports. main reads it twice: to skip the detail
// queries after a bad class answer, and to choose exit status 1.
int element_errors = 0;

// The table is indexed by the type number, so its order must follow the numbering of the data
// types. It has 23 names; 23 and above give a question mark instead of a read past the end.
const char* type_name(unsigned t) {
  static const char* const names[] = {"unknown", "none",   "int32",    "uint32",   "int64",    "uint64",
                                      "float32", "float64", "string",  "binary",   "handle",   "sd",
                                      "sbs",     "int32[]", "uint32[]", "int64[]", "uint64[]", "float32[]",
                                      "float64[]", "string[]", "binary[]", "handle[]", "sd[]"};
  return t < sizeof names / sizeof *names ? names[t] : "?";
}

// A null pointer prints as a bare dash and an empty string as two quotes, so the two stay
// distinguishable in the output.
std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "-"; }

// Formats a value by its type, which alone decides which member of the union is read, so t must be
// the type the value was stored with. Structured data and arrays call back into this function with
// depth raised by one; other callers leave it at 0.
std::string value_text(kz_data_type_t t, const kz_value_t& v, int depth = 0) {
  char buf[64];
  switch (t) {
    case KZ_INT32: std::snprintf(buf, sizeof buf, "%d", v.val_int32); return buf;
    case KZ_UINT32: std::snprintf(buf, sizeof buf, "%u", v.val_uint32); return buf;
    case KZ_INT64: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.val_int64)); return buf;
    case KZ_UINT64: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.val_uint64)); return buf;
    case KZ_FLOAT32: std::snprintf(buf, sizeof buf, "%g", v.val_float32); return buf;
    case KZ_FLOAT64: std::snprintf(buf, sizeof buf, "%g", v.val_float64); return buf;
    case KZ_CHAR_PTR: return quoted(v.ptr_char);
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR:
      // Binary data shows its length only, not its contents; a null pointer prints as a dash.
      if (!v.ptr_binary) return "-";
      std::snprintf(buf, sizeof buf, "<%u bytes>", v.ptr_binary->length);
      return buf;
    case KZ_RSRC_HANDLE_PTR:
      if (!v.ptr_rsrc_handle) return "-";
      std::snprintf(buf, sizeof buf, "0x%x 0x%x 0x%x 0x%x 0x%x 0x%x", v.ptr_rsrc_handle->header,
                    v.ptr_rsrc_handle->location, v.ptr_rsrc_handle->id1, v.ptr_rsrc_handle->id2, v.ptr_rsrc_handle->id3,
                    v.ptr_rsrc_handle->id4);
      return buf;
    case KZ_SD_PTR: {
      // The depth limit ends the recursion: levels 0 to 4 are expanded, and a structure nested one
      // level deeper prints as a dash.
      if (!v.ptr_sd || depth > 4) return "-";
      std::string s = "{";
      for (std::uint32_t i = 0; i < v.ptr_sd->count; ++i) {
        const kz_sd_element_t& e = v.ptr_sd->elements[i];
        // Each element carries its own type, so the type name is printed before the value. An
        // int32 of 5 and a string a give {int32 5, string "a"}.
        s += (i ? ", " : "") + std::string(type_name(e.type)) + " " +
             value_text(static_cast<kz_data_type_t>(e.type), e.value, depth + 1);
      }
      return s + "}";
    }
    default: {
      // Reached by every type without a case above. Whatever is not an array type, and a null
      // array, prints as a dash.
      if (t < KZ_INT32_ARRAY || t > KZ_SD_PTR_ARRAY || !v.ptr_array || depth > 4) return "-";
      std::string s = "{";
      // Elements of an array carry no type, so it is derived from the array's. This relies on the
      // array types following the order of the scalar ones: in the numbering of type_name,
      // uint32[] is 14, and 14 - 13 + 2 gives 3, uint32.
      auto base = static_cast<kz_data_type_t>(t - KZ_INT32_ARRAY + KZ_INT32);
      for (std::uint32_t i = 0; i < v.ptr_array->count; ++i)
        s += (i ? ", " : "") + value_text(base, v.ptr_array->elements[i], depth + 1);
      return s + "}";
    }
  }
}

// Joins the ranges with commas: 0 to 3 and 5 to 5 give 0..3,5..5. With n of 0 the array is not
// touched and the result is a dash.
std::string varieties(const mc_variety_t* v, std::uint32_t n) {
  std::string s;
  for (std::uint32_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i].mc_low) + ".." + std::to_string(v[i].mc_high);
  return n ? s : "-";
}

// An element's error: printed and counted, except the answers that a class has
// nothing of the kind asked for.
bool failed(const mc_errnum_t& e) {
  if (!e.mc_errnum) return false;
  // These codes mean that there is nothing to show: the caller is told to skip the element, but
  // nothing is printed or counted, so the exit status stays 0.
  if ((e.mc_errnum >= 0x30028 && e.mc_errnum <= 0x3002b) || e.mc_errnum == 0x30039 || e.mc_errnum == 0x30040) return true;
  if (e.mc_errnum == 0x4000f) {  // no manager here: the definition without its texts
    // The format adds no line end because the message is expected to bring its own; the fallback
    // for a missing message is just that line end. Returning false lets the caller go on to print
    // the definition.
    std::printf("  note: %s", e.mc_error_msg ? e.mc_error_msg : "\n");
    return false;
  }
  std::printf("  error 0x%x: %s", e.mc_errnum, e.mc_error_msg ? e.mc_error_msg : "\n");
  ++element_errors;
  return true;
}

// Reports a query that could not be made and hands rc back, so callers can return the result
// directly and it becomes the exit status. If any step of fetching the library's text fails, the
// plain number is printed instead.
int query_failed(int rc, const char* what) {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  if (cu_get_error_1(&e) == 0 && e && cu_get_errmsg_1(e, &text) == 0 && text)
    std::fprintf(stderr, "tavqdef: %s: %s\n", what, text);
  else
    std::fprintf(stderr, "tavqdef: %s: error %d\n", what, rc);
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return rc;
}

// Prints one line for each class in the answer, with counts and managers when detail is set. main
// passes a null name, and no detail, to list every class.
int list_classes(mc_sess_hndl_t s, unsigned opts, const char* name, bool detail) {
  mc_qdef_rsrc_class_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (int rc = mc_qdef_resource_class_bp_1(s, &r, &n, opts, name)) return query_failed(rc, "mc_qdef_resource_class_bp");
  for (std::uint32_t i = 0; i < n; ++i) {
    const mc_qdef_rsrc_class_rsp_t& c = r[i];
    std::printf("class %s id %u properties 0x%x locator %s\n", c.mc_class_name ? c.mc_class_name : "-", c.mc_class_id,
                c.mc_properties, c.mc_locator ? c.mc_locator : "-");
    // The call to failed has to stand first, since it prints and counts the error even when the
    // class has a name. Only a failed element without a name is skipped; a named one still shows
    // its texts.
    if (failed(c.mc_error) && !c.mc_class_name) continue;
    if (c.mc_display_name) std::printf("  display %s\n", quoted(c.mc_display_name).c_str());
    if (c.mc_description) std::printf("  description %s\n", quoted(c.mc_description).c_str());
    if (!detail) continue;
    std::printf("  counts: class persistent %u, class dynamic %u, persistent %u, dynamic %u, actions %u, class actions %u, errors %u\n",
                c.mc_class_pattr_count, c.mc_class_dattr_count, c.mc_pattr_count, c.mc_dattr_count, c.mc_action_count,
                c.mc_class_action_count, c.mc_error_count);
    for (std::uint32_t m = 0; m < c.mc_rsrc_mgr_count; ++m)
      std::printf("  manager %s keys %u..%u\n", c.mc_rsrc_mgrs[m].mc_rsrc_mgr_name, c.mc_rsrc_mgrs[m].mc_first_key,
                  c.mc_rsrc_mgrs[m].mc_last_key);
  }
  // The names and texts printed above are reached through r, so it is freed only after the loop.
  mc_free_response(r);
  return 0;
}

// klass selects the attributes of the class itself (1) or of its resources (0), and also the first
// word of each line.
int persistent(mc_sess_hndl_t s, unsigned opts, const char* cls, int klass) {
  mc_qdef_pattr_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (int rc = mc_qdef_p_attribute_bp_1(s, &r, &n, opts, cls, klass, nullptr, 0)) return query_failed(rc, "mc_qdef_p_attribute_bp");
  for (std::uint32_t i = 0; i < n; ++i) {
    const mc_qdef_pattr_rsp_t& a = r[i];
    // Printed before the error is tested, so that an error message appears under the attribute it
    // belongs to. A missing name shows as a dash.
    std::printf("%s persistent attribute %s id %d type %s properties 0x%x group %u varieties %s default %s\n",
                klass ? "class" : "resource", a.mc_program_name ? a.mc_program_name : "-", a.mc_attribute_id,
                type_name(a.mc_data_type), a.mc_properties, a.mc_group_id, varieties(a.mc_varieties, a.mc_variety_count).c_str(),
                value_text(a.mc_data_type, a.mc_default_value).c_str());
    if (failed(a.mc_error)) continue;
    if (a.mc_display_name) std::printf("  display %s group %s\n", quoted(a.mc_display_name).c_str(), quoted(a.mc_group_name).c_str());
    if (a.mc_description) std::printf("  description %s\n", quoted(a.mc_description).c_str());
  }
  mc_free_response(r);
  return 0;
}

// Works like persistent, with the kind of variable, the initial value and the value range in
// addition.
int dynamic(mc_sess_hndl_t s, unsigned opts, const char* cls, int klass) {
  mc_qdef_dattr_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (int rc = mc_qdef_d_attribute_bp_1(s, &r, &n, opts, cls, klass, nullptr, 0)) return query_failed(rc, "mc_qdef_d_attribute_bp");
  static const char* const vt[] = {"counter", "quantity", "state", "quantum"};
  for (std::uint32_t i = 0; i < n; ++i) {
    const mc_qdef_dattr_rsp_t& a = r[i];
    // The line is left open here because a range may follow; the separate line end below closes it
    // in both cases. A variable type outside the four names prints as a question mark.
    std::printf("%s dynamic attribute %s id %d type %s %s properties 0x%x varieties %s initial %s",
                klass ? "class" : "resource", a.mc_program_name ? a.mc_program_name : "-", a.mc_attribute_id,
                type_name(a.mc_data_type), a.mc_variable_type < 4 ? vt[a.mc_variable_type] : "?", a.mc_properties,
                varieties(a.mc_varieties, a.mc_variety_count).c_str(), value_text(a.mc_data_type, a.mc_init_value).c_str());
    // Types numbered below KZ_CHAR_PTR are the ones that can have a numeric range. Strings, binary
    // data, handles, structures and arrays get none.
    if (a.mc_data_type < KZ_CHAR_PTR)
      std::printf(" range %s..%s", value_text(a.mc_data_type, a.mc_min_value).c_str(),
                  value_text(a.mc_data_type, a.mc_max_value).c_str());
    std::printf("\n");
    if (failed(a.mc_error)) continue;
    // The rearm expression is shown only together with an expression; when it alone is missing it
    // prints as a dash.
    if (a.mc_expression) std::printf("  expression %s rearm %s\n", quoted(a.mc_expression).c_str(), quoted(a.mc_rearm_expression).c_str());
    if (a.mc_display_name) std::printf("  display %s group %s\n", quoted(a.mc_display_name).c_str(), quoted(a.mc_group_name).c_str());
    if (a.mc_description) std::printf("  description %s\n", quoted(a.mc_description).c_str());
  }
  mc_free_response(r);
  return 0;
}

// Unlike the attribute answers, each element here holds an array of actions, hence the inner loop.
int actions(mc_sess_hndl_t s, unsigned opts, const char* cls, int klass) {
  mc_qdef_actions_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (int rc = mc_qdef_actions_bp_1(s, &r, &n, opts, cls, klass, nullptr, 0)) return query_failed(rc, "mc_qdef_actions_bp");
  for (std::uint32_t i = 0; i < n; ++i) {
    // Called for its printing and counting only; the loop below is governed by mc_action_count,
    // whatever the result.
    failed(r[i].mc_error);
    for (std::uint32_t k = 0; k < r[i].mc_action_count; ++k) {
      const mc_action_t& a = r[i].mc_actions[k];
      std::printf("%s action %s id %d properties 0x%x timeout %u permissions 0x%x varieties %s\n", klass ? "class" : "resource",
                  a.mc_program_name ? a.mc_program_name : "-", a.mc_action_id, a.mc_properties, a.mc_timeout, a.mc_permissions,
                  varieties(a.mc_varieties, a.mc_variety_count).c_str());
      if (a.mc_display_name) std::printf("  display %s\n", quoted(a.mc_display_name).c_str());
      if (a.mc_description) std::printf("  description %s\n", quoted(a.mc_description).c_str());
      if (a.mc_confirm_prompt) std::printf("  prompt %s\n", quoted(a.mc_confirm_prompt).c_str());
    }
  }
  mc_free_response(r);
  return 0;
}

// The structured data of the command arguments.
int arguments(mc_sess_hndl_t s, unsigned opts, const char* cls) {
  // Indexed by the usage minus MC_SD_USAGE_DEFINE_ARG, so the order must match the usage values
  // from define to reset.
  static const char* const names[] = {"define", "undefine", "online", "offline", "reset"};
  // Each usage is a query of its own, and its response is freed before the next one is made. A
  // query that fails ends the function, so the remaining usages are not asked for.
  for (int u = MC_SD_USAGE_DEFINE_ARG; u <= MC_SD_USAGE_RESET_ARG; ++u) {
    mc_qdef_sd_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    if (int rc = mc_qdef_sd_bp_1(s, &r, &n, opts, cls, static_cast<mc_sd_usage_t>(u), nullptr, 0))
      return query_failed(rc, "mc_qdef_sd_bp");
    for (std::uint32_t i = 0; i < n; ++i) {
      if (failed(r[i].mc_error)) continue;
      for (std::uint32_t k = 0; k < r[i].mc_element_count; ++k) {
        const mc_sd_element_t& e = r[i].mc_sd_elements[k];
        std::printf("%s argument %u %s type %s", names[u - MC_SD_USAGE_DEFINE_ARG], e.mc_element_index,
                    e.mc_element_name ? e.mc_element_name : "-", type_name(e.mc_element_data_type));
        if (e.mc_display_name) std::printf(" display %s", quoted(e.mc_display_name).c_str());
        std::printf("\n");
      }
    }
    mc_free_response(r);
  }
  return 0;
}

// Asks for the valid values of the resources' persistent attributes only; those of other usages
// are not listed.
int valid_values(mc_sess_hndl_t s, unsigned opts, const char* cls) {
  mc_qdef_valid_vals_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (int rc = mc_qdef_valid_values_bp_1(s, &r, &n, opts, cls, MC_VV_USAGE_PATTR_RESOURCE, nullptr, 0))
    return query_failed(rc, "mc_qdef_valid_values_bp");
  for (std::uint32_t i = 0; i < n; ++i) {
    if (failed(r[i].mc_error)) continue;
    for (std::uint32_t k = 0; k < r[i].mc_vv_count; ++k) {
      const mc_valid_value_t& v = r[i].mc_valid_values[k];
      // A valid value of an array attribute is a single element, so an array type is first reduced
      // to its element type, as in value_text: int32[] is printed as int32.
      std::printf("valid value of attribute %d element %u: %s", r[i].mc_id, v.mc_sd_element_index,
                  value_text(v.mc_data_type >= KZ_INT32_ARRAY ? static_cast<kz_data_type_t>(v.mc_data_type - KZ_INT32_ARRAY + KZ_INT32) : v.mc_data_type,
                             v.mc_value).c_str());
      // Plain numeric types print as a low and a high end, so a single number 4 whose two ends are
      // equal appears as 4..4. Strings and array attributes show one value.
      if (v.mc_data_type < KZ_CHAR_PTR) std::printf("..%s", value_text(v.mc_data_type, v.mc_high_value).c_str());
      if (v.mc_display_name) std::printf(" label %s", quoted(v.mc_display_name).c_str());
      std::printf("\n");
    }
  }
  mc_free_response(r);
  return 0;
}

// Asked for (-h) the text goes to standard output and is no failure.
int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr, "usage: tavqdef [-n] [class]\n");
  return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the session is started: the set-up sends the daemon a locale record, and a
  // C program begins in the C locale until this call adopts the environment's.
  std::setlocale(LC_ALL, "");
  unsigned opts = 0;
  int c;
  while ((c = ::getopt(argc, argv, "hn")) != -1) {
    switch (c) {
      case 'n': opts |= MC_QDEF_OPTS_NODSCRP; break;
      case 'h': return usage(true);
      default: return usage();
    }
  }
  // Checked before any session exists, so a wrong command line never contacts the daemon.
  if (argc - optind > 1) return usage();
  const char* cls = optind < argc ? argv[optind] : nullptr;
  mc_sess_hndl_t s = 0;
  // With no contact given, the host stays null and KZ_CONTACT is not consulted.
  if (int rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE, &s)) return query_failed(rc, "mc_start_session");
  // Naming a class is also what turns on the detailed form.
  int rc = list_classes(s, opts, cls, cls != nullptr);
  // The detail queries run only for a named class whose own answer brought no counted error;
  // otherwise they would go on asking about a class the daemon has already reported on.
  if (!rc && cls && element_errors == 0) {
    // Each pass takes the class's own definitions (1) before those of its resources (0). The test
    // of rc in the loop condition stops at the first query that fails, and every later step is
    // skipped as well.
    for (int klass = 1; klass >= 0 && !rc; --klass) rc = persistent(s, opts, cls, klass);
    for (int klass = 1; klass >= 0 && !rc; --klass) rc = dynamic(s, opts, cls, klass);
    for (int klass = 1; klass >= 0 && !rc; --klass) rc = actions(s, opts, cls, klass);
    if (!rc) rc = arguments(s, opts, cls);
    if (!rc) rc = valid_values(s, opts, cls);
  }
  mc_end_session(s);
  // Tested after the session is closed, so both outcomes end it. The code of a failed query takes
  // precedence over the status 1 for element errors.
  if (rc) return rc;
  return element_errors ? 1 : 0;
}
