// The definitions the resource commands need, fetched from the monitoring
// daemon on demand and kept for the command's run: the class list, and per
// class its attribute, action, structured-data and valid-value definitions.
// A set is fetched without descriptive texts unless a caller asks for them;
// a set fetched without texts is fetched again, once, when texts are needed.
// mccli_end_session releases everything.
//
// Every lookup reports its own failure (class not defined: 2612-010;
// attribute: 2612-018; action: 2612-364; failed queries through doTAVError)
// and returns -1.
#pragma once

#include <cstdio>

#include "mccli/lib/mccli_mc.h"

enum { MCCLI_ATTR_PERSISTENT = 1, MCCLI_ATTR_DYNAMIC = 2 };
// Property kinds of printProperties.
enum { MCCLI_PROP_PATTR = 1, MCCLI_PROP_DATTR = 2, MCCLI_PROP_CLASS = 3, MCCLI_PROP_ACTION = 4 };
// Flags of the attribute-list expansion.
enum { MCCLI_EXPAND_WILDCARDS = 1, MCCLI_EXPAND_NO_QUANTUM = 2 };

int mccli_get_class_name(mc_sess_hndl_t session, unsigned class_id, char** name);
// The class id of a handle (its header's low 13 bits) and whether it names a
// fixed resource (one bound to a node: header bit 14).
unsigned mccli_handle_class_id(const kz_resource_handle_t* handle);
int mccli_handle_is_fixed(const kz_resource_handle_t* handle);
int mccli_handles_same(const kz_resource_handle_t* a, const kz_resource_handle_t* b);

int mccli_get_attr_type(mc_sess_hndl_t session, const char* class_name, const char* attr_name, int* kind);
// 1 when the class defines the resource attribute, 0 when not (nothing
// reported), -1 when the definitions cannot be had (reported).
int mccli_res_attr_defined(mc_sess_hndl_t session, const char* class_name, const char* attr_name);
int mccli_get_class_attr_type(mc_sess_hndl_t session, const char* class_name, const char* attr_name, int* kind);
int mccli_get_attr_def(mc_sess_hndl_t session, const char* class_name, const char* attr_name, int with_texts,
                       int* kind, void** definition);
int mccli_get_class_attr_def(mc_sess_hndl_t session, const char* class_name, const char* attr_name, int with_texts,
                             int* kind, void** definition);
int mccli_get_p_res_attr_def(mc_sess_hndl_t session, const char* class_name, int with_texts, const char* attr_name,
                             mc_qdef_pattr_rsp_t** definition);
int mccli_get_p_cls_attr_def(mc_sess_hndl_t session, const char* class_name, int with_texts, const char* attr_name,
                             mc_qdef_pattr_rsp_t** definition);
// Usages 0..7: the definition of the attribute or action `name`; 9..13 the
// command's arguments (name unused).
int mccli_get_sd_def(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, int with_texts,
                     const char* name, mc_qdef_sd_rsp_t** definition);
// The same, telling apart a class that defines no structured data for `name`
// (1, nothing reported) from a failed lookup (-1, reported).
int mccli_find_sd_def(mc_sess_hndl_t session, const char* class_name, mc_sd_usage_t usage, int with_texts,
                      const char* name, mc_qdef_sd_rsp_t** definition);
int mccli_get_vv_def(mc_sess_hndl_t session, const char* class_name, mc_vv_usage_t usage, int with_texts, unsigned id,
                     mc_qdef_valid_vals_rsp_t** definition);
int mccli_get_class_action_def(mc_sess_hndl_t session, const char* class_name, const char* action_name,
                               int with_texts, mc_action_t** definition);
int mccli_get_resource_action_def(mc_sess_hndl_t session, const char* class_name, const char* action_name,
                                  int with_texts, mc_action_t** definition);

int mccli_expand_res_attr_list(mc_sess_hndl_t session, const char* class_name, unsigned flags, char** names,
                               unsigned count, char*** expanded, unsigned* expanded_count);
int mccli_expand_cls_attr_list(mc_sess_hndl_t session, const char* class_name, unsigned flags, char** names,
                               unsigned count, char*** expanded, unsigned* expanded_count);

int mccli_print_class_defs_all(mc_sess_hndl_t session, const char* class_name, const char* delimiter, int with_texts,
                               FILE* stream);
int mccli_print_all_class_defs_all(mc_sess_hndl_t session, const char* delimiter, FILE* stream);
int mccli_print_attr_defs_p(const mc_qdef_pattr_rsp_t* definition, const char* delimiter, int with_marker,
                            FILE* stream);
int mccli_print_attr_defs_d(const mc_qdef_dattr_rsp_t* definition, const char* delimiter, int with_marker,
                            FILE* stream);
int mccli_print_rsrc_attr_defs_all(mc_sess_hndl_t session, const char* class_name, const char* delimiter,
                                   int with_class, int with_marker, FILE* stream);
int mccli_print_class_actions(mc_sess_hndl_t session, const char* class_name, char** names, unsigned count,
                              int with_class, const char* delimiter, int with_texts);
int mccli_print_resource_actions(mc_sess_hndl_t session, const char* class_name, char** names, unsigned count,
                                 int with_class, const char* delimiter, int with_texts);
void printProperties(unsigned properties, int kind, FILE* stream);
void printVarietyList(const mc_variety_t* list, unsigned count, FILE* stream);

// Drops every cached definition (session end).
void mccli_release_definitions();
// How many definition queries were sent (tests of the cache).
unsigned mccli_definition_queries();
