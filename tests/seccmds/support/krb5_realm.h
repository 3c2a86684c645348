// A throwaway Kerberos realm for one test, run by Debian's MIT Kerberos
// packages (krb5-kdc, krb5-admin-server, krb5-user): its own configuration
// (KRB5_CONFIG, KRB5_KDC_PROFILE), database, ACL, the principals
// admin/admin (every right) and limited/admin (inquire and list only), a
// policy named "default", and krb5kdc and kadmind on loopback ports of
// their own. Everything is stopped and removed with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "command.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace seccmdtest {

class Krb5Realm {
 public:
  static constexpr const char *kRealm = "SEC30.TEST";
  static constexpr const char *kAdminPassword = "admin-Pw-1";
  static constexpr const char *kLimitedPassword = "limited-Pw-1";

  // Whether the Kerberos programs are installed (tests skip otherwise).
  static bool available();

  Krb5Realm();
  ~Krb5Realm();
  Krb5Realm(const Krb5Realm &) = delete;
  Krb5Realm &operator=(const Krb5Realm &) = delete;

  // Writes the configuration only (for commands that need no KDC).
  void configure();
  // Creates the database and starts both daemons; false with *why.
  bool start(std::string *why);

  // KRB5_CONFIG and KRB5_KDC_PROFILE of this realm.
  Env env() const;
  std::string dir() const { return tmp_.path(); }
  std::string default_keytab() const { return tmp_.file("default.keytab"); }

  // kadmin.local -q query.
  Result kadmin_local(const std::string &query) const;

 private:
  pid_t spawn(const std::vector<std::string> &argv, const std::string &log);
  kz::test::TempDir tmp_;
  int kdc_port_ = 0, kadmind_port_ = 0, kpasswd_port_ = 0;
  std::vector<pid_t> daemons_;
};

}  // namespace seccmdtest
