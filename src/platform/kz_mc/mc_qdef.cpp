/*
 * Asks the daemon how a resource class is defined (attributes, actions, structured data, valid
 * values) and which resources it has. The mc_qdef calls give qdef_call a command code and a
 * decoder; it builds the command, exchanges it and hands the response records to the decoder.
 * mc_enumerate_resources_bp goes through the same steps itself, because its command carries a
 * select string instead of options and names. Each decoder runs its own lambda on every record
 * under decode_all, which collects the elements, their texts and lists in one blob. No state is
 * kept here between calls.
 */
#include "platform/kz_mc/mc_qdef.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/kz_mc/mc_exchange.h"
#include "platform/kz_mc/mc_records.h"
#include "platform/kz_mc/mc_session.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"

namespace kzmc {

namespace {

using Records = std::vector<Bytes>;
// In place of an offset or a count, this marks a field that has no content.
constexpr std::uint32_t kNone = tavp::kAbsent;

// Element i of an array of T at `base` of the blob.
template <typename T>
std::size_t elem(std::size_t base, std::size_t i) {
  // The result is an offset into the blob, not a pointer, so it can be kept across later
  // allocations. With base 0 and a T of 40 bytes, element 2 is at 80.
  return base + i * sizeof(T);
}

// Decodes `records` as an array of T with one call of `one` per record.
template <typename T, typename F>
bool decode_all(const Records& records, void** out, std::uint32_t* count, F one) {
  Blob b;
  // The array must be the first allocation: the released pointer itself is given to the caller as
  // element 0.
  std::size_t base = b.alloc(records.size() * sizeof(T));
  for (std::size_t i = 0; i < records.size(); ++i) {
    RspView r{records[i].data(), records[i].size()};
    // The fields the lambdas decode start at byte 56 or later, so a shorter record is refused at
    // once. False from read_error means a malformed record; an error reported by the daemon is
    // stored in the element and decoding goes on.
    if (r.len < 56 || !read_error(r, b, elem<T>(base, i) + offsetof(T, mc_error))) return false;
    // One bad record fails the whole answer, so the caller never gets a partial array. Testing
    // r.ok here as well catches a failed read in a lambda that returned true.
    if (!one(r, b, elem<T>(base, i)) || !r.ok) return false;
  }
  void* m = b.release();
  if (!m) return false;
  *out = m;
  *count = static_cast<std::uint32_t>(records.size());
  return true;
}

// Sends one definition query and decodes its answer.
int qdef_call(const char* function, mc_sess_hndl_t s, std::uint32_t code, std::uint32_t options, const char* class_name,
              std::uint32_t use, const char* const* names, std::uint32_t name_count,
              bool (*decode)(const Records&, void**, std::uint32_t*), void** rsp, std::uint32_t* count) {
  // names may be null only when name_count is 0.
  if (!rsp || !count || (name_count && !names)) return fail(MC_EINVAL, function, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  std::uint32_t id = mc__next_id(s);
  if (!id) return fail(MC_EINVAL, function, "no such session");
  // The last argument is the length of the fixed part of the command, which ends where the list of
  // name offsets begins.
  CmdRecord c(code, id, tavp::kOffCmdQdefNameOffs);
  c.u32(tavp::kOffCmdQdefOpts, options);
  c.text(tavp::kOffCmdQdefClassOff, class_name);
  // What `use` holds depends on the command: 0 for the class query, 1 or 0 for class or resource
  // attributes and actions, and the caller's usage value for structured data and valid values.
  c.u32(tavp::kOffCmdQdefUse, use);
  c.texts(tavp::kOffCmdQdefNameCount, tavp::kOffCmdQdefNameOffs, names, name_count);
  Records answers;
  if (int rc = mc__exchange(s, {c.finish()}, false, {id}, &answers)) return rc;
  // decode_all writes its outputs last, so after a failed decode the caller still sees the null
  // and 0 set above.
  if (!decode(answers, rsp, count)) return fail(MC_EPROTO, function, "the daemon's answer is not a well-formed response");
  return MC_OK;
}

}  // namespace

// Fixed fields fill the record up to byte 115, then come n manager entries of 12 bytes: name
// offset, first key, last key. Entry 1 starts at 116 + 12 = 128, so its keys are at 132 and 136.
bool decode_qdef_class(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_rsrc_class_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    // e is used only until the first b.text. Later writes ask b.at for the address again, so
    // nothing relies on the blob staying in place while it grows; the other decoders keep the same
    // order.
    T* e = b.at<T>(at);
    e->mc_properties = r.u32(56);
    e->mc_class_id = r.u16(64);
    e->mc_class_pattr_count = r.u32(80);
    e->mc_class_dattr_count = r.u32(84);
    e->mc_pattr_count = r.u32(88);
    e->mc_dattr_count = r.u32(92);
    e->mc_action_count = r.u32(96);
    e->mc_class_action_count = r.u32(100);
    e->mc_error_count = r.u32(104);
    std::uint32_t n = r.u32(112);
    b.text(at + offsetof(T, mc_class_name), r.text(60));
    b.text(at + offsetof(T, mc_display_name), r.text(68));
    b.text(at + offsetof(T, mc_description), r.text(72));
    b.text(at + offsetof(T, mc_locator), r.text(76));
    // n comes from the record, so it is bounded by the record's length before it sizes an
    // allocation. With 140 bytes the division lets up to 11 through, and r.has then allows only 2,
    // as 116 + 2 * 12 = 140. The 12ull keeps the product in 64 bits.
    if (!r.ok || n > r.len / 12 || !r.has(116, 12ull * n)) return false;
    b.at<T>(at)->mc_rsrc_mgr_count = n;
    if (!n) return true;
    std::size_t m = b.alloc(n * sizeof(mc_rsrc_mgr_t));
    b.point(at + offsetof(T, mc_rsrc_mgrs), m);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t x = elem<mc_rsrc_mgr_t>(m, i);
      b.at<mc_rsrc_mgr_t>(x)->mc_first_key = r.u32(120 + 12 * i);
      b.at<mc_rsrc_mgr_t>(x)->mc_last_key = r.u32(124 + 12 * i);
      b.text(x + offsetof(mc_rsrc_mgr_t, mc_rsrc_mgr_name), r.text(116 + 12 * i));
    }
    return r.ok;
  });
}

bool decode_qdef_pattr(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_pattr_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    T* e = b.at<T>(at);
    e->mc_properties = r.u32(56);
    e->mc_attribute_id = static_cast<std::int32_t>(r.u32(76));
    e->mc_group_id = r.u32(80);
    e->mc_data_type = static_cast<kz_data_type_t>(r.u32(84));
    // The varieties take two fields, their offset at 88 and this count at 92; read_varieties needs
    // both.
    std::uint32_t nv = r.u32(92);
    e->mc_variety_count = nv;
    b.text(at + offsetof(T, mc_program_name), r.text(60));
    b.text(at + offsetof(T, mc_display_name), r.text(64));
    b.text(at + offsetof(T, mc_group_name), r.text(68));
    b.text(at + offsetof(T, mc_description), r.text(72));
    if (!read_varieties(r, 88, nv, b, at + offsetof(T, mc_varieties))) return false;
    // An error element leaves its data type 0: no value to read.
    std::uint32_t type = r.u32(84);
    // Both conditions count: a type of 0 without an error still goes through read_value.
    if (type == 0 && r.u32(tavp::kOffRspError)) return r.ok;
    return read_value(r, 96, type, b, at + offsetof(T, mc_default_value));
  });
}

// The layout matches decode_qdef_pattr up to byte 84. The variable type at 88 then moves the
// varieties to 92 and 96, and the values start at 104 instead of 96.
bool decode_qdef_dattr(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_dattr_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    T* e = b.at<T>(at);
    e->mc_properties = r.u32(56);
    e->mc_attribute_id = static_cast<std::int32_t>(r.u32(76));
    e->mc_group_id = r.u32(80);
    e->mc_data_type = static_cast<kz_data_type_t>(r.u32(84));
    e->mc_variable_type = r.u32(88);
    std::uint32_t nv = r.u32(96);
    e->mc_variety_count = nv;
    b.text(at + offsetof(T, mc_program_name), r.text(60));
    b.text(at + offsetof(T, mc_display_name), r.text(64));
    b.text(at + offsetof(T, mc_group_name), r.text(68));
    b.text(at + offsetof(T, mc_description), r.text(72));
    b.text(at + offsetof(T, mc_expression), r.text(128));
    b.text(at + offsetof(T, mc_expression_description), r.text(132));
    b.text(at + offsetof(T, mc_rearm_expression), r.text(136));
    b.text(at + offsetof(T, mc_rearm_description), r.text(140));
    if (!read_varieties(r, 92, nv, b, at + offsetof(T, mc_varieties))) return false;
    std::uint32_t type = r.u32(84);
    if (type == 0 && r.u32(tavp::kOffRspError)) return r.ok;
    if (!read_value(r, 104, type, b, at + offsetof(T, mc_init_value))) return false;
    // For a type whose value is a pointer, only the initial value is read and the minimum and
    // maximum are not filled in. The range test must come first, because type is taken from the
    // record and indexes the table.
    if (type < KZ_TYPE_COUNT && (cu_dtc_table_1[type] & CU_DTC_POINTER)) return r.ok;
    return read_value(r, 112, type, b, at + offsetof(T, mc_min_value)) &&
           read_value(r, 120, type, b, at + offsetof(T, mc_max_value));
  });
}

// Entries of 40 bytes start at byte 64. Entry 1 is at 104, so its id is read at 124 and its
// timeout at 136.
bool decode_qdef_actions(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_actions_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.at<T>(at)->mc_class_id = r.u16(56);
    std::uint32_t n = r.u32(60);
    if (!r.ok || n > r.len / 40 || !r.has(64, 40ull * n)) return false;
    b.at<T>(at)->mc_action_count = n;
    if (!n) return true;
    std::size_t a = b.alloc(n * sizeof(mc_action_t));
    b.point(at + offsetof(T, mc_actions), a);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t x = elem<mc_action_t>(a, i), f = 64 + 40 * i;
      mc_action_t* e = b.at<mc_action_t>(x);
      e->mc_properties = r.u32(f);
      e->mc_action_id = static_cast<std::int32_t>(r.u32(f + 20));
      e->mc_variety_count = r.u32(f + 28);
      e->mc_timeout = r.u32(f + 32);
      e->mc_permissions = r.u32(f + 36);
      // The count is copied while e is still current; e is not used once b.text has added to the
      // blob.
      std::uint32_t nv = e->mc_variety_count;
      b.text(x + offsetof(mc_action_t, mc_program_name), r.text(f + 4));
      b.text(x + offsetof(mc_action_t, mc_display_name), r.text(f + 8));
      b.text(x + offsetof(mc_action_t, mc_description), r.text(f + 12));
      b.text(x + offsetof(mc_action_t, mc_confirm_prompt), r.text(f + 16));
      if (!read_varieties(r, f + 24, nv, b, x + offsetof(mc_action_t, mc_varieties))) return false;
    }
    return r.ok;
  });
}

bool decode_qdef_sd(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_sd_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    T* e = b.at<T>(at);
    e->mc_id = static_cast<std::int32_t>(r.u32(56));
    e->mc_usage = static_cast<mc_sd_usage_t>(r.u32(64));
    // An absent count is taken as no elements, so kNone is not mistaken for a number of them.
    std::uint32_t n = r.u32(72) == kNone ? 0 : r.u32(72);
    b.text(at + offsetof(T, mc_program_name), r.text(60));
    if (!r.ok || n > r.len / 20 || !r.has(76, 20ull * n)) return false;
    b.at<T>(at)->mc_element_count = n;
    if (!n) return true;
    std::size_t a = b.alloc(n * sizeof(mc_sd_element_t));
    b.point(at + offsetof(T, mc_sd_elements), a);
    for (std::uint32_t i = 0; i < n; ++i) {
      // An element takes 20 bytes: three text offsets, the data type and the index. Element 1
      // starts at 96, with its type at 108 and its index at 112.
      std::size_t x = elem<mc_sd_element_t>(a, i), f = 76 + 20 * i;
      b.at<mc_sd_element_t>(x)->mc_element_data_type = static_cast<kz_data_type_t>(r.u32(f + 12));
      b.at<mc_sd_element_t>(x)->mc_element_index = r.u32(f + 16);
      b.text(x + offsetof(mc_sd_element_t, mc_element_name), r.text(f));
      b.text(x + offsetof(mc_sd_element_t, mc_display_name), r.text(f + 4));
      b.text(x + offsetof(mc_sd_element_t, mc_description), r.text(f + 8));
    }
    return r.ok;
  });
}

// Entries of 32 bytes start at byte 80: the value, the high value 8 bytes on, then display name,
// element index and type. Entry 1 starts at 112, so its type is at 136.
bool decode_qdef_vv(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_qdef_valid_vals_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    T* e = b.at<T>(at);
    e->mc_id = static_cast<std::int32_t>(r.u32(56));
    e->mc_usage = static_cast<mc_vv_usage_t>(r.u32(60));
    e->mc_data_type = static_cast<kz_data_type_t>(r.u32(64));
    std::uint32_t n = r.u32(76);
    if (!r.ok || n > r.len / 32 || !r.has(80, 32ull * n)) return false;
    b.at<T>(at)->mc_vv_count = n;
    if (!n) return true;
    std::size_t a = b.alloc(n * sizeof(mc_valid_value_t));
    b.point(at + offsetof(T, mc_valid_values), a);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t x = elem<mc_valid_value_t>(a, i), f = 80 + 32 * i;
      std::uint32_t type = r.u32(f + 24);
      b.at<mc_valid_value_t>(x)->mc_sd_element_index = r.u32(f + 20);
      b.at<mc_valid_value_t>(x)->mc_data_type = static_cast<kz_data_type_t>(type);
      b.text(x + offsetof(mc_valid_value_t, mc_display_name), r.text(f + 16));
      // For an array type, the value is read as the array's base type, while mc_data_type keeps
      // the array type as it was sent.
      std::uint32_t vt = type < KZ_TYPE_COUNT && (cu_dtc_table_1[type] & CU_DTC_ARRAY) ? static_cast<std::uint32_t>(cu_dtc_base_types_1[type]) : type;
      if (!read_value(r, f, vt, b, x + offsetof(mc_valid_value_t, mc_value))) return false;
      bool pointer = vt < KZ_TYPE_COUNT && (cu_dtc_table_1[vt] & CU_DTC_POINTER);
      // A high value is read only for types not held through a pointer; for the others
      // mc_high_value is not filled in.
      if (!pointer && !read_value(r, f + 8, vt, b, x + offsetof(mc_valid_value_t, mc_high_value))) return false;
    }
    return r.ok;
  });
}

bool decode_enumerate(const Records& records, void** out, std::uint32_t* count) {
  using T = mc_enumerate_rsp_t;
  return decode_all<T>(records, out, count, [](RspView& r, Blob& b, std::size_t at) {
    b.text(at + offsetof(T, mc_class_name), r.text(76));
    std::uint32_t n = r.u32(80), off = r.u32(84);
    if (!r.ok) return false;
    // An element with an error, or with no resources, is complete without handles. The offset is
    // not looked at in that case, so it may be kNone.
    if (r.u32(tavp::kOffRspError) || n == 0) return true;
    // Unlike the lists in the other decoders, the handles have no fixed place: the record gives
    // their offset at byte 84, and the room for them is checked from there.
    if (off == kNone || n > r.len / 20 || !r.has(off, 20ull * n)) return false;
    std::size_t a = b.alloc(n * sizeof(kz_resource_handle_t));
    // The handles are copied as one run of 20 bytes each, so kz_resource_handle_t must have
    // exactly that size and the record's layout.
    std::memcpy(b.at<std::uint8_t>(a), r.p + off, 20ull * n);
    b.at<T>(at)->mc_rsrc_handle_count = n;
    b.point(at + offsetof(T, mc_rsrc_handles), a);
    return true;
  });
}

}  // namespace kzmc

using namespace kzmc;

int mc_qdef_resource_class_bp(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, std::uint32_t* count,
                              std::uint32_t options, const char* class_name) {
  return qdef_call("mc_qdef_resource_class_bp", s, tavp::MC_PMSG_CMD_QDEF_CLASS, options, class_name, 0, nullptr, 0,
                   decode_qdef_class, reinterpret_cast<void**>(rsp), count);
}
int mc_qdef_resource_class_bp_1(mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t** rsp, std::uint32_t* count,
                                std::uint32_t options, const char* class_name) {
  return mc_qdef_resource_class_bp(s, rsp, count, options, class_name);
}

int mc_qdef_p_attribute_bp(mc_sess_hndl_t s, mc_qdef_pattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                           const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count) {
  // Any non-zero class_attrs is sent as 1, which asks for the attributes of the class itself
  // instead of those of its resources.
  return qdef_call("mc_qdef_p_attribute_bp", s, tavp::MC_PMSG_CMD_QDEF_P_ATTR, options, class_name, class_attrs ? 1 : 0,
                   names, name_count, decode_qdef_pattr, reinterpret_cast<void**>(rsp), count);
}
int mc_qdef_p_attribute_bp_1(mc_sess_hndl_t s, mc_qdef_pattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                             const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count) {
  return mc_qdef_p_attribute_bp(s, rsp, count, options, class_name, class_attrs, names, name_count);
}

int mc_qdef_d_attribute_bp(mc_sess_hndl_t s, mc_qdef_dattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                           const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count) {
  return qdef_call("mc_qdef_d_attribute_bp", s, tavp::MC_PMSG_CMD_QDEF_D_ATTR, options, class_name, class_attrs ? 1 : 0,
                   names, name_count, decode_qdef_dattr, reinterpret_cast<void**>(rsp), count);
}
int mc_qdef_d_attribute_bp_1(mc_sess_hndl_t s, mc_qdef_dattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                             const char* class_name, int class_attrs, const char* const* names, std::uint32_t name_count) {
  return mc_qdef_d_attribute_bp(s, rsp, count, options, class_name, class_attrs, names, name_count);
}

int mc_qdef_actions_bp_1(mc_sess_hndl_t s, mc_qdef_actions_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                         const char* class_name, int class_actions, const char* const* names, std::uint32_t name_count) {
  // Errors are reported under the name without the _1 suffix, here and in the two calls that
  // follow.
  return qdef_call("mc_qdef_actions_bp", s, tavp::MC_PMSG_CMD_QDEF_ACTION, options, class_name, class_actions ? 1 : 0,
                   names, name_count, decode_qdef_actions, reinterpret_cast<void**>(rsp), count);
}

int mc_qdef_sd_bp_1(mc_sess_hndl_t s, mc_qdef_sd_rsp_t** rsp, std::uint32_t* count, std::uint32_t options,
                    const char* class_name, mc_sd_usage_t usage, const char* const* names, std::uint32_t name_count) {
  return qdef_call("mc_qdef_sd_bp", s, tavp::MC_PMSG_CMD_QDEF_SD, options, class_name, usage, names, name_count,
                   decode_qdef_sd, reinterpret_cast<void**>(rsp), count);
}

int mc_qdef_valid_values_bp_1(mc_sess_hndl_t s, mc_qdef_valid_vals_rsp_t** rsp, std::uint32_t* count,
                              std::uint32_t options, const char* class_name, mc_vv_usage_t usage,
                              const char* const* names, std::uint32_t name_count) {
  return qdef_call("mc_qdef_valid_values_bp", s, tavp::MC_PMSG_CMD_QDEF_VV, options, class_name, usage, names,
                   name_count, decode_qdef_vv, reinterpret_cast<void**>(rsp), count);
}

int mc_enumerate_resources_bp(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, std::uint32_t* count, const char* class_name,
                              const char* select) {
  const char* function = "mc_enumerate_resources_bp";
  if (!rsp || !count) return fail(MC_EINVAL, function, "an argument is missing");
  *rsp = nullptr;
  *count = 0;
  std::uint32_t id = mc__next_id(s);
  if (!id) return fail(MC_EINVAL, function, "no such session");
  // The select offset is the last fixed field and takes 4 bytes, so the fixed part ends right
  // after it.
  CmdRecord c(tavp::MC_PMSG_CMD_ENUMERATE, id, tavp::kOffCmdSelectOff + 4);
  c.text(tavp::kOffCmdClassOff, class_name);
  c.text(tavp::kOffCmdSelectOff, select);
  std::vector<Bytes> answers;
  // An error from the exchange is returned as it is, with *rsp still null and *count 0.
  if (int rc = mc__exchange(s, {c.finish()}, false, {id}, &answers)) return rc;
  if (!decode_enumerate(answers, reinterpret_cast<void**>(rsp), count))
    return fail(MC_EPROTO, function, "the daemon's answer is not a well-formed response");
  return MC_OK;
}
int mc_enumerate_resources_bp_1(mc_sess_hndl_t s, mc_enumerate_rsp_t** rsp, std::uint32_t* count,
                                const char* class_name, const char* select) {
  return mc_enumerate_resources_bp(s, rsp, count, class_name, select);
}
