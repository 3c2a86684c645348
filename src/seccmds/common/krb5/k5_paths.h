// The fixed files of the Kerberos set-up commands. Every path below is
// taken under the directory that the environment variable KZ_KRB5_SETUP_ROOT
// names (read with secure_getenv; unset: the real root), so that the tests
// run the commands against files of their own (a test-only setting, listed in
// docs/tests.md). The library
// paths inside the configuration file are used as written.
#pragma once

#include <string>

namespace k5 {

// The root prefix ("" for the real root).
std::string root();

std::string config_file();          // /etc/opt/dvx/dvxkrb5.conf
std::string default_config_file();  // /etc/opt/dvx/dvxkrb5.conf.default
std::string log_dir();              // /var/log/dvx
std::string keytab_dir();           // /var/kz/IW/sec/krb5/dvx/k5keytabs
std::string work_file();            // <keytab dir>/addprincipals.tmp
std::string install_record();       // /opt/dvx/install/configinfo
// root's ".k5login": the home of user id 0 ("/" counting as none).
std::string k5login_file();

}  // namespace k5
