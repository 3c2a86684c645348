// MIT Kerberos 5 and its kadm5 administration client, loaded at run time:
// the library paths come from the "[libs]" section of the set-up
// configuration file (dvxkrb5.conf, else dvxkrb5.conf.default; paths in
// k5_paths.h), and every function the commands call is resolved into a
// pointer named after it with "_p". The prototypes are those of the
// libkrb5-dev headers; nothing of Kerberos is linked, so a host without the
// libraries runs the commands up to the point where they are needed. The
// libraries stay loaded for the life of the process. Single-threaded.
#pragma once

// The deprecated calls are declared only on request.
#ifndef KRB5_DEPRECATED
#define KRB5_DEPRECATED 1
#endif
#include <kadm5/admin.h>
#include <krb5.h>

#include <cstdio>
#include <string>

// Key table operation tables and their registration are the library's own
// (not in its public header): they are only passed along here.
struct kt_ops;
extern "C" {
typedef krb5_error_code krb5_kt_register_fn(krb5_context, const kt_ops *);
typedef krb5_error_code krb5_get_init_creds_opt_set_default_flags_fn(krb5_context, const char *, const krb5_data *,
                                                                     krb5_get_init_creds_opt *);
}

namespace k5 {

// Every function the commands call, in the order it is looked up, and
// whether the library must export it. FN has the prototype of the libkrb5-dev
// headers, OWN the one declared above. krb5_get_in_tkt_with_keytab is an old
// call, looked up as the commands always did and never called.
#define K5_KRB5_FUNCTIONS(FN, OWN)                       \
  FN(krb5_init_context, true)                            \
  FN(krb5_kt_resolve, true)                              \
  FN(krb5_get_default_realm, true)                       \
  FN(krb5_parse_name, true)                              \
  FN(krb5_sname_to_principal, true)                      \
  FN(krb5_build_principal_ext, true)                     \
  FN(krb5_cc_resolve, true)                              \
  FN(krb5_free_cred_contents, true)                      \
  FN(krb5_cc_default_name, true)                         \
  FN(krb5_get_in_tkt_with_keytab, true)                  \
  FN(krb5_free_principal, true)                          \
  FN(krb5_free_context, true)                            \
  FN(krb5_cc_default, true)                              \
  FN(krb5_kt_read_service_key, true)                     \
  FN(krb5_kt_default, true)                              \
  FN(krb5_kt_default_name, true)                         \
  OWN(krb5_kt_register, true)                            \
  FN(krb5_kt_add_entry, true)                            \
  FN(krb5_kt_free_entry, true)                           \
  FN(krb5_free_keyblock_contents, true)                  \
  FN(krb5_kt_start_seq_get, false)                       \
  FN(krb5_kt_next_entry, false)                          \
  FN(krb5_kt_get_entry, false)                           \
  FN(krb5_kt_end_seq_get, false)                         \
  FN(krb5_kt_close, false)                               \
  FN(krb5_cc_close, false)                               \
  FN(krb5_cc_destroy, false)                             \
  FN(krb5_cc_store_cred, false)                          \
  FN(krb5_cc_initialize, false)                          \
  FN(krb5_get_init_creds_keytab, false)                  \
  FN(krb5_get_init_creds_opt_init, false)                \
  OWN(krb5_get_init_creds_opt_set_default_flags, false)

#define K5_KADM5_FUNCTIONS(FN)        \
  FN(kadm5_create_principal, true)    \
  FN(kadm5_modify_principal, true)    \
  FN(kadm5_get_principal, true)       \
  FN(kadm5_init_with_password, true)  \
  FN(kadm5_free_principal_ent, true)  \
  FN(kadm5_randkey_principal, true)   \
  FN(kadm5_get_policy, false)         \
  FN(kadm5_free_policy_ent, false)    \
  FN(kadm5_destroy, false)

#define K5_DECLARE(name, required) extern decltype(&::name) name##_p;
#define K5_DECLARE_OWN(name, required) extern name##_fn *name##_p;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
K5_KRB5_FUNCTIONS(K5_DECLARE, K5_DECLARE_OWN)
K5_KADM5_FUNCTIONS(K5_DECLARE)
#pragma GCC diagnostic pop
#undef K5_DECLARE
#undef K5_DECLARE_OWN

// The writable key table operations, when a library exports them.
extern const kt_ops *writable_ops_p;

// 0 none, 1 the Kerberos library's krb5_ktf_writable_ops, 2 the
// administration library's hdb_kt_ops (which wins).
extern int writableops;
// 1 when the administration library can look up policies.
extern int policy;

extern std::string krb5libname;
extern std::string krb5admlibname;

// Finds both library paths; 0, or 1 after the reason was logged.
int find_linux_libkrb5(FILE *log);

// Finds the paths, loads the Kerberos library and resolves its functions.
int secLoadKRB5Lib(FILE *log);

// Loads the administration library found by secLoadKRB5Lib.
int secLoadKRB5AdminLib(FILE *log);

// A new context and its default realm (std::free it, then free the
// context): 0, or 1 after the failing call was logged, nothing kept.
int OpenDefaultRealm(FILE *log, krb5_context *ctx, char **realm);

}  // namespace k5
