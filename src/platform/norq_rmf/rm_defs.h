// The records a resource manager describes its classes with and the value
// records it exchanges with the framework. Definitions are the manager's
// constant tables: the framework keeps pointers to them and never frees them.
//
// Ids: an attribute's or action's id is its position in its table; the count
// bounds the valid ids. The ids, names and types must equal the class
// definition (.cdef) that the monitoring daemon loads.
//
// Each class is written twice: these C++ tables, and the class definition
// source "<class>.def.in" beside the class's code, from which the build
// assembles the .cdef. Neither is generated from the other; instead every
// class has a test that the two agree (names, order, data types, variable
// types, define and read-only bits, action names and the structures the
// tables give: tests/support/class_table_check.h, load_source and
// expect_class_def). A new class adds itself to its manager's test.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"
#include "platform/kz_sr/sr.h"

typedef std::int32_t rm_attribute_id_t;

struct rm_attribute_value {
  rm_attribute_id_t rm_attribute_id;
  kz_data_type_t rm_data_type;
  kz_value_t rm_value;
};

struct rm_monitoring_data {
  rm_attribute_id_t rm_attribute_id;
  std::int32_t rm_reporting_interval;  // seconds
};

enum rm_conn_changed { RM_TAV_DISCONNECTED = 0, RM_TAV_CONNECTED = 1, RM_TAV_RECOVERY_COMPLETE = 2 };
enum rm_async_error_level { RM_ASYNC_ERROR_WARNING = 0, RM_ASYNC_ERROR_SEVERE = 1, RM_ASYNC_INFORMATION = 2 };
enum rm_object_type { RM_OBJECT_BASIC = 0 };
enum rm_offline_opts { RM_OFFLINE_NORMAL = 0, RM_OFFLINE_FORCE = 1 };

typedef enum { TAV_COUNTER = 0, TAV_QUANTITY = 1, TAV_STATE = 2, TAV_QUANTUM = 3 } tav_variable_type_t;

typedef enum {
  TAV_OPSTATE_UNKNOWN = 0, TAV_OPSTATE_ONLINE = 1, TAV_OPSTATE_OFFLINE = 2, TAV_OPSTATE_FAILED_OFFLINE = 3,
  TAV_OPSTATE_STUCK_ONLINE = 4, TAV_OPSTATE_PENDING_ONLINE = 5, TAV_OPSTATE_PENDING_OFFLINE = 6,
  TAV_OPSTATE_MIXED = 7, TAV_OPSTATE_INELIGIBLE = 8, TAV_OPSTATE_MANUAL = 128,
} tav_opstate_t;

// Operations a class or resource may route to another node (getTargetNodeId).
enum RMClassOps {
  RM_CLASS_OP_DEFINE = 4, RM_CLASS_OP_UNDEFINE = 5, RM_CLASS_OP_REFRESH = 6, RM_CLASS_OP_SET_ATTRS = 8,
  RM_CLASS_OP_INVOKE_ACTION = 9, RM_CLASS_OP_SET_ACL = 14, RM_CLASS_OP_SET_NEW_RSRC_ACL = 16,
  RM_CLASS_OP_ENABLE_NOTIFY = 17, RM_CLASS_OP_START_MONITOR = 18, RM_CLASS_OP_MATCH_SET = 19,
};
enum RMResourceOps {
  RM_RSRC_OP_SET_ATTRS = 1, RM_RSRC_OP_INVOKE_ACTION = 2, RM_RSRC_OP_ONLINE = 3, RM_RSRC_OP_OFFLINE = 4,
  RM_RSRC_OP_RESET = 5, RM_RSRC_OP_ENABLE_NOTIFY = 6, RM_RSRC_OP_START_MONITOR = 7, RM_RSRC_OP_GET_ATTRS = 8,
  RM_RSRC_OP_SET_ACL = 9,
};

// The locale category of GetClientLocale.
enum { RM_LOCALE_CATEGORY = 5 };

// Property bits of persistent attributes.
enum : std::uint32_t {
  RM_PATTR_PUBLIC = 0x01,
  RM_PATTR_SELECTABLE = 0x02,
  RM_PATTR_REQD_FOR_DEFINE = 0x04,
  RM_PATTR_OPTION_FOR_DEFINE = 0x08,
  RM_PATTR_INVAL_FOR_DEFINE = 0x10,
  RM_PATTR_READ_ONLY = 0x20,
};

// A variety set: variety v is byte v / 8, bit v % 8.
inline bool rm_variety_has(const std::uint8_t* set, std::uint32_t v) {
  return v < 64 && (set[v / 8] & (1u << (v % 8))) != 0;
}
// A 16-bit attribute set over persistent resource attribute ids.
inline bool rm_attr_set_has(const std::uint8_t* set, int id) {
  return id >= 0 && id < 16 && (set[id / 8] & (1u << (id % 8))) != 0;
}

struct RMPersAttrDefs {
  const char* pName;
  kz_data_type_t dataType;
  const sr_sd_def_t* pSdDef;
  const kz_value_t* pDefaultValue;
  int numDefaults;
  std::uint32_t properties;
  std::uint8_t varieties[8];
};
// The older form without varieties (every variety).
struct RMPersAttrDef {
  const char* pName;
  kz_data_type_t dataType;
  const sr_sd_def_t* pSdDef;
  const kz_value_t* pDefaultValue;
  int numDefaults;
  std::uint32_t properties;
};

struct RMDynAttrDefs {
  const char* pName;
  kz_data_type_t dataType;
  const sr_sd_def_t* pSdDef;
  tav_variable_type_t varType;
  std::uint32_t properties;
  std::uint8_t varieties[8];
};
struct RMDynAttrDef {
  const char* pName;
  kz_data_type_t dataType;
  const sr_sd_def_t* pSdDef;
  tav_variable_type_t varType;
  std::uint32_t properties;
};

struct RMActionDefs {
  const char* pName;
  const sr_sd_def_t* pSdIn;
  const sr_sd_def_t* pSdOut;
  std::uint32_t properties;
  std::uint8_t varieties[8];
};
namespace norq_rmf {
struct RMActionDefn {
  const char* pName;
  const sr_sd_def_t* pSdIn;
  const sr_sd_def_t* pSdOut;
  std::uint32_t properties;
};
}  // namespace norq_rmf

struct RMClassDef {
  const char* className;
  std::uint32_t properties;
  std::uint8_t invalidForDefine[2];  // not allowed at define
  std::uint8_t reqdForDefine[2];     // required at define
  std::uint8_t reqdForRcp[2];        // read from a row to build a resource control point
  const RMPersAttrDefs* persClassAttrs;
  std::uint32_t numPersClassAttrs;
  const RMPersAttrDefs* persRsrcAttrs;
  std::uint32_t numPersRsrcAttrs;
  const RMDynAttrDefs* dynClassAttrs;
  std::uint32_t numDynClassAttrs;
  const RMDynAttrDefs* dynRsrcAttrs;
  std::uint32_t numDynRsrcAttrs;
  const RMActionDefs* classActions;
  std::uint32_t numClassActions;
  const RMActionDefs* rsrcActions;
  std::uint32_t numRsrcActions;
};

// One object of a versioned update: a class by its definition (type 255) or a
// file by a path pattern with "%1$s" for the domain id (type 1).
enum : std::uint32_t { RM_VU_OBJ_FILE = 1, RM_VU_OBJ_CLASS = 255 };
struct RMVuObject {
  std::uint32_t type;
  std::uint32_t id;
  const void* data;
};
