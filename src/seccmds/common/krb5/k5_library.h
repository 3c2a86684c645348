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

extern krb5_kt_register_fn *krb5_kt_register_p;
extern krb5_get_init_creds_opt_set_default_flags_fn *krb5_get_init_creds_opt_set_default_flags_p;

#define K5_FN(name) extern decltype(&::name) name##_p
K5_FN(krb5_init_context);
K5_FN(krb5_kt_resolve);
K5_FN(krb5_get_default_realm);
K5_FN(krb5_parse_name);
K5_FN(krb5_sname_to_principal);
K5_FN(krb5_build_principal_ext);
K5_FN(krb5_cc_resolve);
K5_FN(krb5_free_cred_contents);
K5_FN(krb5_cc_default_name);
// Old call, looked up as the commands always did, never called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
K5_FN(krb5_get_in_tkt_with_keytab);
#pragma GCC diagnostic pop
K5_FN(krb5_free_principal);
K5_FN(krb5_free_context);
K5_FN(krb5_cc_default);
K5_FN(krb5_kt_read_service_key);
K5_FN(krb5_kt_default);
K5_FN(krb5_kt_default_name);
K5_FN(krb5_kt_add_entry);
K5_FN(krb5_kt_free_entry);
K5_FN(krb5_free_keyblock_contents);
K5_FN(krb5_kt_start_seq_get);
K5_FN(krb5_kt_next_entry);
K5_FN(krb5_kt_get_entry);
K5_FN(krb5_kt_end_seq_get);
K5_FN(krb5_kt_close);
K5_FN(krb5_cc_close);
K5_FN(krb5_cc_destroy);
K5_FN(krb5_cc_store_cred);
K5_FN(krb5_cc_initialize);
K5_FN(krb5_get_init_creds_keytab);
K5_FN(krb5_get_init_creds_opt_init);
K5_FN(kadm5_create_principal);
K5_FN(kadm5_modify_principal);
K5_FN(kadm5_get_principal);
K5_FN(kadm5_init_with_password);
K5_FN(kadm5_free_principal_ent);
K5_FN(kadm5_randkey_principal);
K5_FN(kadm5_get_policy);
K5_FN(kadm5_free_policy_ent);
K5_FN(kadm5_destroy);
#undef K5_FN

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

}  // namespace k5
