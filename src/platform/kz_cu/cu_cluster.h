// Cluster (peer domain) and node identity, product version.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Files live in the configuration directory "KZ_CFG_DIR" (default "/var/kz/cfg"):
//   "current_cluster" (one line: the active domain's identifier, "IW" or the IW
//   identifier when the node is in no domain), "clusters" (lines "<identifier> <name>",
//   '#' lines ignored), both as the domain manager writes them, and "node_identity",
//   this node's own settings, lines "<key> <value>", '#' lines ignored:
//     node_id 0x<16 hex digits>       the 64-bit node id
//     node_number <n>                 the node number, for any domain
//     node_number.<identifier> <n>    the node number in that domain (wins)
//   Without node_number.<identifier>, a domain's node number is the first word
//   of "<var>/<identifier>/cfg/nodedef.cfg" (what the domain manager wrote
//   when the node joined the domain; <var> is "KZ_TAV_VAR_DIR", never in a
//   set-user-id start, default /var/kz) before the generic node_number.
//     version <v.r.m.f>               the installed product version
// - No current_cluster file, an empty one, or one naming "IW" or the IW line's
//   identifier: the node is in no domain; the name is "IW", the identifier that of the
//   IW line ("IW" when there is none). An identifier that "clusters" does not list is
//   a configuration error (CU_ERR_CONFIG). A missing node number reads as 0.
// - The node id falls back to the first 16 hex digits of /etc/machine-id; the
//   version falls back to CU_DEFAULT_VERSION.
// - The files are read on every call (they are small), so there is nothing cached to
//   go stale; cu_flush_cached_constant_1 accepts "__ActivePeerDomain" and returns 0.
// - The identity "as the topology and group daemons see it" differs only when
//   "KZ_CLUSTER_NAME" is set (the domain manager sets it for the daemons it starts):
//   then that domain by name ("IW" meaning no domain), whatever current_cluster says.
#pragma once

#include <cstdint>

#define CU_CLUSTER_NAME_MAX 64
#define CU_CLUSTER_ID_MAX 64
#define CU_DEFAULT_VERSION "2.4.1.0"

typedef struct {
  char cu_cluster_name[CU_CLUSTER_NAME_MAX];  // NUL-terminated
  char cu_cluster_ID[CU_CLUSTER_ID_MAX];      // NUL-terminated
  std::int32_t cu_node_number;
} cu_cluster_info_t;

typedef struct {
  std::uint16_t version, release, modlevel, fixlevel;
} cu_vrmf_t;

// The active domain (see above). Returns 0, CU_ERR_INVALID, or CU_ERR_CONFIG with the
// thread's error object naming the file. Any thread; reads small files.
int cu_get_cluster_info_1(cu_cluster_info_t* info);

// The identity as the topology and group daemons see it (see above). Same codes.
int cu_get_tsgs_cluster_info_1(cu_cluster_info_t* info);

// Forgets a cached value; 0, or CU_ERR_NOT_FOUND for a name this library does not know.
int cu_flush_cached_constant_1(const char* name);

// The node's 64-bit id. Returns 0, CU_ERR_INVALID or CU_ERR_CONFIG. Any thread.
int cu_get_node_id_1(std::uint64_t* id);

// The installed product version "v.r.m.f"; static text, valid for the process's life.
const char* cu_get_version_1(void);

// <0, 0 or >0 as a is below, equal to or above b (null sorts first).
int cu_cmp_norq_versions_1(const cu_vrmf_t* a, const cu_vrmf_t* b);
