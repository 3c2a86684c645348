// Look-ups in the class-definition database by name. They only read it.
//
// The class-id argument of the attribute, action and locator look-ups must name a
// loaded class and the kind letter must be one of the two allowed: anything else is
// the daemon's own error and ends it with an assertion report. Input from clients
// and peers is resolved through cdbi_get_class_id or checked with cdbi_class first,
// so it never reaches those assertions.
#pragma once

#include <cstdint>

#include "proto/cdef/cdef_model.h"

struct rsrc_class_ctrl;

// The id of the first manager named `name` (ids 0 to CDB_max_rm_id), or -1.
int cdbi_get_rm_id(const char* name);
// The id of a loaded class (cache 0: the sorted class list) or of a class-id file
// entry (cache 1: the class-id cache); 0x1FFF when unknown.
std::uint16_t cdbi_get_class_id(const char* name, int cache);
// The record of a loaded class, or none (any id, never an assertion).
rsrc_class_ctrl* cdbi_class(std::uint32_t class_id);
// The record of a class that must be loaded (assertion otherwise).
rsrc_class_ctrl* cdbi_class_checked(std::uint32_t class_id);

// A persistent attribute by name: kind 'P' class, 'p' resource (the resource
// attributes, then NodeNameList when the class has it, then ActivePeerDomain).
const kz::cdef::Pattr* cdbi_get_pattr_p(std::uint32_t class_id, const char* name, char kind);
// A persistent attribute by id, including the two added ones; none when absent.
const kz::cdef::Pattr* cdbi_pattr_by_id(std::uint32_t class_id, std::int32_t id, char kind);
// A dynamic attribute by name: kind 'D' class, 'd' resource.
const kz::cdef::Dattr* cdbi_get_dattr_p(std::uint32_t class_id, const char* name, char kind);
// 1 when the attribute id is the class's locator, else 0.
int cdbi_attr_is_locator(std::uint32_t class_id, std::int32_t attr_id);
// An action by name: kind 'c' class, 'r' resource.
const kz::cdef::Action* cdbi_get_action_p(std::uint32_t class_id, const char* name, char kind);
// The index of the first field named `name`, or -1.
int cdbi_get_sd_field_id(const kz::cdef::SdDef& sd, const char* name);
