// Attribute-value lists and structured-data values built from name/value
// pairs with the class's definitions.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_parse.h"

namespace {

// Message 14 (an attribute) or 15 (a structured-data element).
int value_error(int number, const char* attr, const char* text) {
  return mccli_aware_error(MCCLI_EXIT_INVALID, number, mccli_get_progname(), attr, text);
}

// One value from the whole text: nothing may be left after it.
int parse_whole(kz_value_t* v, const char* text, kz_data_type_t type, const mc_qdef_sd_rsp_t* sd, const char* attr,
                int message) {
  std::string copy = text ? text : "";
  char* p = copy.data();
  if (mccli_string_to_value(v, &p, type, nullptr, sd) != 0) return -1;
  if (*p != '\0') {
    free_indirect_data(v, type);
    value_error(message, attr, text);
    return -1;
  }
  return 0;
}

int build_attrs(mc_sess_hndl_t s, const char* class_name, bool cls, char** pairs, unsigned count,
                mc_attribute_t** out) {
  *out = nullptr;
  unsigned n = count / 2;
  if (n == 0) return 0;
  auto* list = static_cast<mc_attribute_t*>(std::calloc(n, sizeof(mc_attribute_t)));
  if (!list) return mccli_nomem_error();
  bool failed = false;
  for (unsigned i = 0; i < n; ++i) {
    const char* name = pairs[2 * i];
    const char* text = pairs[2 * i + 1];
    mc_qdef_pattr_rsp_t* def = nullptr;
    int rc = cls ? mccli_get_p_cls_attr_def(s, class_name, 0, name, &def)
                 : mccli_get_p_res_attr_def(s, class_name, 0, name, &def);
    if (rc != 0) {
      failed = true;
      continue;
    }
    mc_qdef_sd_rsp_t* sd = nullptr;
    if (def->mc_data_type == KZ_SD_PTR || def->mc_data_type == KZ_SD_PTR_ARRAY)
      mccli_get_sd_def(s, class_name, cls ? MC_SD_USAGE_PATTR_RSRC_CLASS : MC_SD_USAGE_PATTR_RESOURCE, 0, name, &sd);
    list[i].mc_at_name = def->mc_program_name;
    list[i].mc_at_id = def->mc_attribute_id;
    list[i].mc_at_dtype = def->mc_data_type;
    if (parse_whole(&list[i].mc_at_value, text, def->mc_data_type, sd, name, 14) != 0) failed = true;
  }
  if (failed) {
    mccli_free_value_list(list, n);
    return -1;
  }
  *out = list;
  return 0;
}

// The empty value a defined element starts with.
kz_value_t empty_value(kz_data_type_t t) {
  kz_value_t v;
  std::memset(&v, 0, sizeof v);
  switch (t) {
    case KZ_CHAR_PTR: v.ptr_char = cu_ptr_empty_char_1; break;
    case KZ_BINARY_PTR: v.ptr_binary = cu_ptr_empty_binary_1; break;
    case KZ_SBS_PTR: v.ptr_binary = cu_ptr_empty_sbs_1; break;
    case KZ_RSRC_HANDLE_PTR: v.ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1; break;
    case KZ_SD_PTR: v.ptr_sd = cu_ptr_empty_sd_1; break;
    default:
      if (t >= KZ_INT32_ARRAY && t <= KZ_SD_PTR_ARRAY) v.ptr_array = cu_ptr_empty_array_1;
      break;
  }
  return v;
}

}  // namespace

int mccli_build_res_attr_values(mc_sess_hndl_t s, const char* class_name, char** pairs, unsigned count,
                                mc_attribute_t** attributes) {
  return build_attrs(s, class_name, false, pairs, count, attributes);
}

int mccli_build_cls_attr_values(mc_sess_hndl_t s, const char* class_name, char** pairs, unsigned count,
                                mc_attribute_t** attributes) {
  return build_attrs(s, class_name, true, pairs, count, attributes);
}

int mccli_build_sd(mc_sess_hndl_t s, const char* class_name, mc_sd_usage_t usage, const char* name, int typed_form,
                   char** pairs, unsigned count, kz_structured_data_t** value) {
  *value = nullptr;
  unsigned n = count / 2;
  if (n == 0) return 0;
  mc_qdef_sd_rsp_t* def = nullptr;
  unsigned defined = 0;
  if (!typed_form) {
    if (mccli_get_sd_def(s, class_name, usage, 0, name, &def) != 0) return -1;
    for (unsigned k = 0; k < def->mc_element_count; ++k)
      if (def->mc_sd_elements[k].mc_element_index + 1 > defined) defined = def->mc_sd_elements[k].mc_element_index + 1;
  }
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(defined + n)));
  if (!sd) return mccli_nomem_error();
  if (def) {
    for (unsigned i = 0; i < defined; ++i) sd->elements[i].type = KZ_NONE;
    for (unsigned k = 0; k < def->mc_element_count; ++k) {
      const mc_sd_element_t& e = def->mc_sd_elements[k];
      sd->elements[e.mc_element_index].type = e.mc_element_data_type;
      sd->elements[e.mc_element_index].value = empty_value(e.mc_element_data_type);
    }
    sd->count = defined;
  }
  for (unsigned i = 0; i < n; ++i) {
    const char* ename = pairs[2 * i];
    const char* text = pairs[2 * i + 1];
    kz_sd_element_t* slot = nullptr;
    if (!typed_form && ename[0] != '(') {
      for (unsigned k = 0; k < def->mc_element_count; ++k)
        if (def->mc_sd_elements[k].mc_element_name && std::strcmp(def->mc_sd_elements[k].mc_element_name, ename) == 0)
          slot = &sd->elements[def->mc_sd_elements[k].mc_element_index];
      if (!slot) {
        if (usage >= MC_SD_USAGE_RSRC_ACTION_INPUT && usage <= MC_SD_USAGE_CLASS_ACTION_RESPONSE)
          mccli_aware_error(MCCLI_EXIT_INVALID, 46, mccli_get_progname(), ename, name ? name : "", class_name);
        else if (usage >= MC_SD_USAGE_DEFINE_ARG)
          mccli_aware_error(MCCLI_EXIT_INVALID, 44, mccli_get_progname(), ename, class_name);
        else
          // These usages have no message for it, but the command must not
          // end with 0 for a value it did not send.
          mccli_set_exitcode(MCCLI_EXIT_INVALID);
        mccli_free_sd_value(sd);
        return -1;
      }
      free_indirect_data(&slot->value, static_cast<kz_data_type_t>(slot->type));
    } else {
      int t = mccli_get_data_type(ename);
      if (t < 0) {
        mccli_aware_error(MCCLI_EXIT_INVALID, 47, mccli_get_progname(), ename);
        mccli_free_sd_value(sd);
        return -1;
      }
      slot = &sd->elements[sd->count++];
      slot->type = static_cast<std::uint32_t>(t);
    }
    std::memset(&slot->value, 0, sizeof slot->value);
    // Text left after an element's value is refused (message 15) as it is
    // after an attribute's (message 14): "5x" sent as 5 would be a value the
    // user never wrote.
    if (parse_whole(&slot->value, text, static_cast<kz_data_type_t>(slot->type), nullptr, ename, 15) != 0) {
      slot->value = empty_value(static_cast<kz_data_type_t>(slot->type));
      mccli_free_sd_value(sd);
      return -1;
    }
  }
  *value = sd;
  return 0;
}

int mccli_build_sd_value(mc_sess_hndl_t s, const char* class_name, mc_sd_usage_t usage, const char* name,
                         char** pairs, unsigned count, kz_structured_data_t** value) {
  return mccli_build_sd(s, class_name, usage, name, 0, pairs, count, value);
}
