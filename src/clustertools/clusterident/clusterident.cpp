// clusterident: prints the identity of the peer domain this node belongs to: its name,
// id, the local node number and, on request, the domain's active code version, read
// from the peer-domain table that the domain manager keeps in the local registry tree
// (/var/kz/IW/registry/local_tree).
//
//   clusterident [-s] [-a] [-c] [-n] [-i] [-v] [-h]
//
// Exit codes: 0; 1 usage; 2 the version could not be read (it is printed as "0");
// otherwise the code of the cluster-information call. CCAL_DEBUG set to a non-zero
// number writes debug lines on standard error.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_sr/sr.h"

namespace {

constexpr const char* kMountPoint = "/Server";
constexpr const char* kTableName = "/ZEQ/PeerDomain/Resources";
constexpr std::size_t kVersionBytes = 100;
constexpr std::size_t kErrorTextBytes = 512;

bool debugging() {
  static int level = [] {
    const char* v = std::getenv("CCAL_DEBUG");
    return v ? std::atoi(v) : 0;
  }();
  return level != 0;
}

__attribute__((format(printf, 1, 2))) int debug(const char* format, ...) {
  if (debugging()) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
  }
  return 1;
}

// Error texts are formatted once, bounded, and written as they are.
__attribute__((format(printf, 1, 2))) void error_text(const char* format, ...) {
  char buf[kErrorTextBytes];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::fputs(buf, stderr);
}

void usage() {
  std::fputs(
      "usage: clusterident [-s] [-a] [-c] [-n] [-h] [-i] [-v]\n       -a       prints name,id,number\n       -c       "
      "prints cluster name\n       -n       prints node number\n       -i       prints cluster id\n       -v       "
      "prints the norq active version\n       -s       get <standard norq name> (e.g., IW if under KAPT domain)\n    "
      "   -h       prints help message\n",
      stderr);
}

kz_data_type_t column_type(const sr_table_metadata_t* md, const char* name) {
  for (std::uint32_t i = 0; md->column_definitions && i < md->number_of_columns; ++i)
    if (std::strcmp(md->column_definitions[i].name, name) == 0) return md->column_definitions[i].data_type;
  return KZ_UNKNOWN;
}

// The active version of the domain `name` from its row of the peer-domain table. 0 with
// the version copied (cut to length - 1 characters); -1 when no row names the domain;
// otherwise a registry code.
int obtainKPDVersionFromRegistry(const char* name, char* version, std::size_t length) {
  sr_opaque_handle_t tree = 0;
  int rc = sr_open_tree_1(&tree, 0, 0, 0);
  if (rc) {
    error_text("Cannot contact registry. rc=%d\n", rc);
    return rc;
  }
  // The tree of the installed node's domain manager, whatever the registry
  // tools of this shell are pointed at.
  char dir[64];
  std::snprintf(dir, sizeof dir, "/var/kz/%s/registry/local_tree", "IW");
  rc = sr_mount_local_tree_1(tree, kMountPoint, dir, SR_MOUNT_READ_ONLY);
  if (rc) {
    sr_close_tree_1(tree);
    error_text("Cannot mount %s directory, error %d\n", kMountPoint, rc);
    return rc;
  }
  std::string path = std::string(kMountPoint) + kTableName;
  sr_opaque_handle_t table = 0;
  rc = sr_open_table_1(tree, path.c_str(), SR_MODE_READ, &table);
  if (rc) {
    // The open's code is the result: a missing table is a failure, not a version.
    sr_unmount_local_tree_1(tree, kMountPoint);
    sr_close_tree_1(tree);
    error_text("No %s table found rc=%d.\n", path.c_str(), rc);
    return rc;
  }
  auto close_all = [&] {
    sr_close_table_1(table);
    sr_unmount_local_tree_1(tree, kMountPoint);
    sr_close_tree_1(tree);
  };
  sr_table_metadata_t* md = nullptr;
  rc = sr_get_table_metadata_1(table, 1, &md);
  if (rc) {
    close_all();
    error_text("Error in sr_get_table_metadata");
    return rc;
  }
  std::uint32_t rows = md->number_of_rows;
  // The table is a file: its columns must be what they are read as.
  bool usable = column_type(md, "Name") == KZ_CHAR_PTR && column_type(md, "NORQActiveVersion") == KZ_CHAR_PTR;
  kz_data_type_t mixed_type = column_type(md, "MixedVersions");
  sr_free_table_metadata_1(md);
  if (!usable || mixed_type == KZ_UNKNOWN) {
    close_all();
    error_text("The columns Name, NORQActiveVersion and MixedVersions of %s are missing or not of their types.\n",
               path.c_str());
    return SR_BAD_COLUMN;
  }
  const char* names[3] = {"Name", "NORQActiveVersion", "MixedVersions"};
  int result = -1;
  for (std::uint32_t row = 0; row < rows; ++row) {
    kz_value_t n{}, v{}, m{};
    kz_value_t* values[3] = {&n, &v, &m};
    rc = sr_get_fields_by_index_1(table, row, names, values, 3);
    if (rc) {
      result = rc;
      continue;
    }
    bool match = n.ptr_char && std::strcmp(n.ptr_char, name) == 0;
    if (match) {
      std::snprintf(version, length, "%s", v.ptr_char ? v.ptr_char : "");
      result = 0;
    } else {
      result = -1;
    }
    debug("[%d] %s=%s\n", static_cast<int>(row), n.ptr_char ? n.ptr_char : "", v.ptr_char ? v.ptr_char : "");
    std::free(n.ptr_char);
    std::free(v.ptr_char);
    if (!(mixed_type >= KZ_INT32 && mixed_type <= KZ_FLOAT64)) std::free(m.ptr);
    if (match) break;
  }
  close_all();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bool standard = false, want_version = false;
  std::vector<char> items;
  int c;
  while ((c = getopt(argc, argv, "sacnihv")) != -1) {
    if (c == 's') {
      standard = true;
      continue;
    }
    if (c == 'v') want_version = true;
    items.push_back(static_cast<char>(c));
  }

  cu_cluster_info_t info{};
  int rc = standard ? cu_get_cluster_info_1(&info) : cu_get_tsgs_cluster_info_1(&info);
  if (rc) {
    std::fprintf(stderr, "# clusterident - cu_get_cluster_info() returns %d\n", rc);
    return rc;
  }
  char version[kVersionBytes] = "";
  int vers_rc = 0;
  if (want_version) {
    vers_rc = obtainKPDVersionFromRegistry(info.cu_cluster_name, version, sizeof version);
    if (!version[0]) std::snprintf(version, sizeof version, "0");
  }

  bool block = false;
  std::string line;
  int printed = 0;  // an empty value counts: the blank still separates it from the next one
  for (char item : items) {
    std::string text;
    switch (item) {
      case 'a': block = true; continue;
      case 'c': text = info.cu_cluster_name; break;
      case 'i': text = info.cu_cluster_ID; break;
      case 'v': text = version; break;
      case 'n': text = std::to_string(info.cu_node_number); break;
      default: usage(); return 1;
    }
    if (printed++ > 0) line += ' ';
    line += text;
  }
  if (items.empty() || block) {
    std::printf("CLUSTER_NAME %s\n", info.cu_cluster_name);
    std::printf("CLUSTER_ID   %s\n", info.cu_cluster_ID);
    std::printf("NODE_NUMBER  %d\n", info.cu_node_number);
    if (want_version) std::printf("NORQ_VERSION %s\n", version);
  } else {
    std::printf("%s\n", line.c_str());
    debug("OUT=%s\n", line.c_str());
  }
  debug("kpd_act_version = %s\n", version);
  debug("vers_rc = %d\n", vers_rc);
  return vers_rc ? 2 : 0;
}
