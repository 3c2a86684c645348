// Where the class definitions and their companions live. The installed software's
// root follows "KZ_TAV_INSTALL_DIR" (default "/usr/sbin/norq") so that a test can move
// it; the daemon's own trees follow the core's paths ("KZ_TAV_VAR_DIR", "KZ_CFG_DIR").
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
