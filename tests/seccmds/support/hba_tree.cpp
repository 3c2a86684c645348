/*
 * Prepares the directory, environment and configuration that make the commands use a test's own
 * files. The constructor fills env_ and then writes the configuration, and each run passes env_ as
 * it stands at that moment.
 */
#include "hba_tree.h"

#include <sys/stat.h>

#include <fstream>

#include "hostauth/locid/local_ids.h"

namespace seccmdtest {

HbaTree::HbaTree() {
  chmod(tmp_.path().c_str(), 0755);
  mkdir(file("opctl").c_str(), 0700);
  env_ = {{"KZ_CAS_CONFIG", config()},
          {"OPCTL_STATE_DIR", file("opctl")},
          {"OPCTL_SOCKET_DIR", file("opctl")},
          {"KZ_FFDC_SYSLOG", "0"},
          {"KZ_FFDC_ERRLOG", file("errlog")},
          {"LANG", "C"},
          {"LC_ALL", "C"}};
  configure();
}

void HbaTree::configure(const std::string &extra) {
  // The file is written whole each time, so extra lines from an earlier call are gone.
  write_file(config(),
             "HBA_PRVKEYFILE = " + private_key() + "\nHBA_PUBKEYFILE = " + public_key() +
                 "\nHBA_THLFILE = " + thl() + "\n" + extra,
             0444);
}

std::string HbaTree::public_hex() const {
  Result r = run("hostkeymake", {"-d"});
  if (r.exit_code != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

std::vector<std::string> HbaTree::identities() {
  std::vector<std::string> out;
  sec_locid_s *list = nullptr;
  // When the call fails, the result stays empty.
  if (sec_get_locid_list(&list, 0) == 0)
    for (sec_locid_s *e = list; e; e = e->sls_next) out.push_back(e->sls_name);
  sec_release_locid_list(list);
  return out;
}

}  // namespace seccmdtest
