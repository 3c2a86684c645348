// A class-definition file as the daemon and the assembler hold it in memory: every
// offset resolved into owned data, every count checked. The decoder fills it from a
// file; the encoder writes a file from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace kz::cdef {

// One value of a definition (a default, an initial, minimum or maximum value, a
// valid-values bound). Numbers sit in `bits` as the slot holds them (32-bit types in
// the low half); texts, binaries and handles in `bytes` (a handle as 20 bytes in
// host order); arrays and structured data in `elements` (each element carrying its
// own type). `present` is false for a pointer value the file gives as none.
struct Value {
  std::uint32_t type = KZ_NONE;
  bool present = true;
  std::uint64_t bits = 0;
  std::string bytes;
  std::vector<Value> elements;

  static Value number(std::uint32_t type, std::uint64_t bits);
  static Value text(const std::string& s);
  bool operator==(const Value& o) const;
};

struct VarietyRange {
  std::uint32_t low = 0, high = 0;
  bool operator==(const VarietyRange&) const = default;
};

struct ValidValue {
  Value low, high;
  std::uint16_t disp_msgid = 0;
  bool operator==(const ValidValue&) const = default;
};

struct ValidValues {
  std::uint32_t cb_id = 0;
  std::vector<ValidValue> entries;
  bool operator==(const ValidValues&) const = default;
};

struct SdField {
  std::string name;
  std::uint32_t type = 0;
  std::uint16_t disp_msgid = 0, dscr_msgid = 0;
  std::optional<ValidValues> valid_vals;  // meaningful when valid_type is 1
  std::uint32_t action_id = 0;
  std::uint16_t valid_type = 0;
  bool operator==(const SdField&) const = default;
};

struct SdDef {
  std::uint32_t cb_id = 0;
  std::vector<SdField> fields;
  bool operator==(const SdDef&) const = default;
};

struct Pattr {
  std::uint32_t cb_id = 0, props = 0;
  std::string name;
  std::uint16_t dscr_msgid = 0, disp_msgid = 0, group_msgid = 0, group_id = 0;
  Value dflt;
  std::int32_t attr_id = 0;
  std::uint32_t data_type = 0;
  std::optional<std::vector<VarietyRange>> varieties;
  std::optional<ValidValues> valid_vals;
  std::optional<SdDef> sd;
  std::uint16_t max_sd_idx = 0;
  bool operator==(const Pattr&) const = default;
};

struct Dattr {
  std::uint32_t cb_id = 0, props = 0;
  std::string name;
  Value init, min, max;
  std::optional<std::vector<VarietyRange>> varieties;
  std::optional<ValidValues> valid_vals;
  std::optional<SdDef> sd;
  std::optional<std::string> express, rearm, ptx_name;
  std::uint32_t data_type = 0, var_type = 0;
  std::uint16_t dscr_msgid = 0, disp_msgid = 0, group_msgid = 0, group_id = 0;
  std::int32_t attr_id = 0;
  std::uint16_t max_sd_idx = 0, expr_desc = 0, rearm_desc = 0, range_desc = 0;
  bool operator==(const Dattr&) const = default;
};

struct Action {
  std::uint32_t cb_id = 0;
  std::int32_t action_id = 0;
  std::uint32_t props = 0;
  std::uint16_t dscr_msgid = 0, disp_msgid = 0, confirm_msgid = 0, timeout = 0;
  std::uint32_t perms = 0;
  std::string name;
  std::optional<std::vector<VarietyRange>> varieties;
  std::optional<SdDef> sd_input, sd_resp;
  bool operator==(const Action&) const = default;
};

struct ErrorDef {
  std::uint32_t cb_id = 0;
  std::int32_t error_id = 0;
  std::uint32_t props = 0;
  std::uint16_t dscr_msgid = 0, disp_msgid = 0;
  std::string name;
  std::optional<std::vector<VarietyRange>> varieties;
  std::optional<SdDef> sd_input;
  std::uint32_t perms = 0;
  bool operator==(const ErrorDef&) const = default;
};

// The five command arguments of a class, in this order.
enum CommandArg { kDefineArg, kUndefineArg, kOnlineArg, kOfflineArg, kResetArg, kCommandArgCount };

struct RsrcClass {
  std::uint32_t cb_id = 0, props = 0;
  std::string name;
  std::optional<std::string> alias;
  std::vector<Pattr> pattrs_c, pattrs;
  std::vector<Dattr> dattrs_c, dattrs;
  std::optional<SdDef> args[kCommandArgCount];
  std::vector<Action> actions_c, actions;
  std::vector<ErrorDef> errors;
  std::vector<std::uint16_t> depends;  // class ids
  std::string sbs_area;                // carried as it is
  std::uint32_t perm_temp = 0, perm_temp_c = 0;
  std::uint16_t class_id = 0, dscr_msgid = 0, disp_msgid = 0, locator = 0xFFFF;
  std::uint32_t version = 0;
  bool operator==(const RsrcClass&) const = default;
};

struct RsrcMgrSection {
  std::uint32_t cb_id = 0;
  std::uint16_t rm_id = 0;
  std::string name;
  bool operator==(const RsrcMgrSection&) const = default;
};

struct CmmapSection {
  std::uint32_t cb_id = 0;
  std::uint16_t class_id = 0;
  std::uint16_t rm_index = 0;  // among the file's manager sections, in anchor order
  std::optional<std::string> msg_file;
  std::uint16_t dscr_msg_set = 0, first_key = 0, last_key = 0;
  bool operator==(const CmmapSection&) const = default;
};

struct VarClassSection {
  std::uint32_t cb_id = 0;
  std::uint16_t obsv_interval = 0, report_interval = 0;
  std::string name;
  std::optional<std::string> compat_name;
  std::vector<std::uint32_t> members;  // low 16 bits: bit 15 class attribute, 0-14 index
  bool operator==(const VarClassSection&) const = default;
};

struct CdefFile {
  std::uint32_t seqno = 0, ts_sec = 0, ts_usec = 0;
  std::uint16_t max_rm_id = 0, max_class_id = 0;
  std::vector<RsrcMgrSection> managers;  // anchor order
  RsrcClass cls;
  std::vector<CmmapSection> maps;
  std::vector<VarClassSection> var_classes;
  // Filled by the decoder: the integrity word and the class section's length.
  std::uint32_t checksum = 0, class_section_length = 0;
};

// A name that may stand in a file name: 1 to 255 printable characters, no '/', not
// "." or "..". Class and manager names must pass it.
bool safe_name(const std::string& name);

}  // namespace kz::cdef
