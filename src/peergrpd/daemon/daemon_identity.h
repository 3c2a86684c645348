// Process-wide names the daemon learns at start-up and reads everywhere after.
//
// Set by main on the dispatch thread before any other thread exists; read
// afterwards from any thread (they never change again).
#pragma once

#include <string>

// The subsystem name given as the only argument ("kzpeergrp" under the
// domain manager); used in controller texts and the self-stop request.
extern std::string daemon_name;

// The LC_MESSAGES setting after start-up: the controller is answered in it.
extern std::string daemon_msg_locale;

// Program name of the domain master daemon; "PEER_GRP_DOMAIN_MASTER_NAME"
// replaces the default "domainmgrd".
extern std::string DOMAIN_MASTER_PROG_NAME;

// The current setting of a locale category, "(null)" when it has none. The
// text is valid until the next locale change.
const char* _get_locale_info(int category);
