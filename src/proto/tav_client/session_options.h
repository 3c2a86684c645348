// mc_session_opts_t: the session options a client sends in its session
// information (record offset 88), shared by the daemon and the client library.
// SR names the peer domain, DM the management domain.
#pragma once

typedef enum {
  MC_SESSION_OPTS_NONE = 0,
  MC_SESSION_OPTS_LOCAL_SCOPE = 1,
  MC_SESSION_OPTS_SR_SCOPE = 2,
  MC_SESSION_OPTS_DM_SCOPE = 4,
  MC_SESSION_OPTS_PRIVATE = 8,
  MC_SESSION_OPTS_SR_LOCAL_SCOPE = 16,
  MC_SESSION_OPTS_DM_LOCAL_SCOPE = 32,
  MC_SESSION_OPTS_SR_DM_SCOPE = 64,
  MC_SESSION_OPTS_DM_SR_SCOPE = 128,
  MC_SESSION_OPTS_SR_DM_LOCAL_SCOPE = 256,
  MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE = 512,
  MC_SESSION_OPTS_IP_AUTHENTICATION = 1024,
} mc_session_opts_t;

// The option bits that choose a scope.
#define MC_SESSION_OPTS_SCOPE_BITS 0x3F7u
