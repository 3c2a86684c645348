// A private host-based authentication set-up for one test: the daemon's
// configuration file (mode 0444, as the check expects) naming key files and
// a trusted host list inside a fresh directory, and the environment that
// points the commands at it and at a controller of their own (none runs
// unless the test starts one). Removed with everything in it.
#pragma once

#include <string>
#include <vector>

#include "command.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace seccmdtest {

class HbaTree {
 public:
  HbaTree();
  // Extra configuration lines (KEY = value) replace the file.
  void configure(const std::string &extra = "");

  std::string dir() const { return tmp_.path(); }
  std::string file(const std::string &name) const { return tmp_.file(name); }
  std::string config() const { return file("authsvcd.cfg"); }
  std::string private_key() const { return file("kz_has.qkf"); }
  std::string public_key() const { return file("kz_has.pkf"); }
  std::string thl() const { return file("kz_has.thl"); }
  const Env &env() const { return env_; }
  Env &env() { return env_; }

  Result run(const std::string &name, const std::vector<std::string> &args, const std::string &input = "") const {
    return seccmdtest::run(name, args, env_, input);
  }

  // The local public key as hexadecimal text (hostkeymake -d), or "".
  std::string public_hex() const;

  // This host's identities as the check lists them (loopback included).
  static std::vector<std::string> identities();

 private:
  kz::test::TempDir tmp_;
  Env env_;
};

}  // namespace seccmdtest
