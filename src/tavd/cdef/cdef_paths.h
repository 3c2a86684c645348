// Where the class definitions and their companions live: the installed
// software's root is /usr/sbin/norq (a test moves it with the test setting
// "KZ_TAV_INSTALL_DIR", base/test_settings.h); the daemon's own trees are the
// core's paths (base/paths.h).
#pragma once

#include <string>

namespace cdef_paths {

const std::string& install_root();
std::string rmdefs_installed();      // <install>/cfg/rmdefs: definitions of this node's software
std::string rmdefs_local();          // <var>/IW/cfg/rmdefs: definitions added on this node
std::string rmdefs_fetched();        // <var>/IW/cfg/rmdefs.rem: definitions fetched from peers
std::string class_ids_installed();   // <install>/cfg/kz_class_ids
std::string class_ids_local();       // <cfg>/kz_class_ids
std::string rm_cdb(const std::string& manager);  // <cfg>/mc.<manager>.cdb
std::string acl_file();              // <cfg>/kztav.acls
std::string acl_default();           // <install>/cfg/kztav.acls

void reset_for_testing();

}  // namespace cdef_paths
