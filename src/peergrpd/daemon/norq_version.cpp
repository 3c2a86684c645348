#include "peergrpd/daemon/norq_version.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_cu/cu.h"
#include "platform/kz_sr/sr.h"

namespace {

struct EquivVerRange {
  unsigned int from;
  unsigned int to;
  CodeLevel::ECodeLevel level;
};

constexpr CodeLevel::ECodeLevel L(int n) { return static_cast<CodeLevel::ECodeLevel>(n); }

// First match wins. Rows 11 and 15 once gave level 16, which no daemon
// speaks: setting it stopped the daemon in every domain at those versions.
// They now give 15, the nearest level there is.
const EquivVerRange equivVerRanges[] = {
    {PackNORQVersion(0, 0, 0, 0), PackNORQVersion(2, 2, 1, 9), L(10)},
    {PackNORQVersion(2, 2, 1, 10), PackNORQVersion(2, 2, 1, 255), L(10)},
    {PackNORQVersion(2, 2, 2, 0), PackNORQVersion(2, 2, 255, 255), L(10)},
    {PackNORQVersion(2, 3, 0, 0), PackNORQVersion(2, 3, 0, 9), L(10)},
    {PackNORQVersion(2, 3, 0, 10), PackNORQVersion(2, 3, 0, 255), L(11)},
    {PackNORQVersion(2, 3, 1, 0), PackNORQVersion(2, 3, 1, 255), L(12)},
    {PackNORQVersion(2, 3, 2, 0), PackNORQVersion(2, 3, 2, 255), L(13)},
    {PackNORQVersion(2, 3, 3, 0), PackNORQVersion(2, 3, 3, 255), L(14)},
    {PackNORQVersion(2, 3, 4, 0), PackNORQVersion(2, 3, 4, 255), L(14)},
    {PackNORQVersion(2, 3, 5, 0), PackNORQVersion(2, 3, 5, 255), L(15)},
    {PackNORQVersion(2, 3, 6, 0), PackNORQVersion(2, 3, 6, 255), L(15)},
    {PackNORQVersion(2, 3, 6, 0), PackNORQVersion(2, 3, 255, 255), L(15)},
    {PackNORQVersion(2, 4, 0, 0), PackNORQVersion(2, 4, 0, 255), L(14)},
    {PackNORQVersion(2, 4, 1, 0), PackNORQVersion(2, 4, 1, 255), L(15)},
    {PackNORQVersion(2, 4, 2, 0), PackNORQVersion(2, 4, 2, 255), L(15)},
    {PackNORQVersion(2, 4, 1, 0), PackNORQVersion(255, 255, 255, 255), L(15)},
};

const char* const kTableName = "/ZEQ/PeerDomain/Resources";
const char* const kMountPoint = "/Server";

void error_occurs(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error_occurs(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  GS_TRACE(TRACE_FYI) << "Registry Access(" << kTableName << "):" << text << endl;
}

// The column's type, or KZ_UNKNOWN when the table has no such column.
kz_data_type_t columnType(const sr_table_metadata_t* md, const char* name) {
  if (!md || !md->column_definitions) return KZ_UNKNOWN;
  for (std::uint32_t i = 0; i < md->number_of_columns; ++i) {
    const sr_column_struct_t& c = md->column_definitions[i];
    if (c.name && std::strcmp(c.name, name) == 0) return c.data_type;
  }
  return KZ_UNKNOWN;
}

bool isWholeNumberType(kz_data_type_t t) {
  return t == KZ_INT32 || t == KZ_UINT32 || t == KZ_INT64 || t == KZ_UINT64;
}

int mixedValue(kz_data_type_t t, const kz_value_t& v) {
  switch (t) {
    case KZ_INT32: return v.val_int32 != 0;
    case KZ_UINT32: return v.val_uint32 != 0;
    case KZ_INT64: return v.val_int64 != 0;
    case KZ_UINT64: return v.val_uint64 != 0;
    default: return 0;
  }
}

}  // namespace

unsigned int cvtNORQVerStringToNumeric(const char* text) {
  if (!text) return 0;
  int n[4] = {0, 0, 0, 0};
  std::sscanf(text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  return PackNORQVersion(static_cast<unsigned>(n[0]), static_cast<unsigned>(n[1]),
                         static_cast<unsigned>(n[2]), static_cast<unsigned>(n[3]));
}

CodeLevel::ECodeLevel convertNORQVerToGSVer(unsigned int version) {
  CodeLevel::ECodeLevel level = L(10);
  for (const EquivVerRange& r : equivVerRanges) {
    if (version >= r.from && version <= r.to) {
      level = r.level;
      break;
    }
  }
  // Whatever the table says, never a level the daemon cannot take.
  if (level > CodeLevel::kLastLevel) level = CodeLevel::kLastLevel;
  if (level < CodeLevel::kFirstLevel) level = CodeLevel::kFirstLevel;
  return level;
}

int obtainKPDVersionFromRegistry(unsigned int* version, int* mixed) {
  cu_cluster_info_t info {};
  int rc = cu_get_cluster_info_1(&info);
  if (rc != 0) {
    error_occurs("can not get the cluster name. rc=%d", rc);
    return rc;
  }
  info.cu_cluster_name[sizeof info.cu_cluster_name - 1] = '\0';

  sr_opaque_handle_t tree = 0;
  rc = sr_open_tree_1(&tree, 0, 0, 0);
  if (rc != 0) {
    error_occurs("Cannot contact registry. rc=%d", rc);
    return rc;
  }
  rc = sr_mount_local_tree_1(tree, kMountPoint, sr_default_tree_directory_1(), SR_MOUNT_READ_ONLY);
  if (rc != 0) {
    sr_close_tree_1(tree);
    error_occurs("Cannot mount %s directory, error %d", kMountPoint, rc);
    return rc;
  }
  std::string path = std::string(kMountPoint) + kTableName;
  sr_opaque_handle_t table = 0;
  rc = sr_open_table_1(tree, path.c_str(), SR_MODE_READ, &table);
  if (rc != 0) {
    sr_unmount_local_tree_1(tree, kMountPoint);
    sr_close_tree_1(tree);
    error_occurs("No %s table found rc=%d.\n", kTableName, rc);
    return rc;
  }
  auto closeAll = [&] {
    sr_close_table_1(table);
    sr_unmount_local_tree_1(tree, kMountPoint);
    sr_close_tree_1(tree);
  };

  sr_table_metadata_t* md = nullptr;
  rc = sr_get_table_metadata_1(table, 1, &md);
  if (rc != 0) {
    closeAll();
    error_occurs("Error in sr_get_table_metadata");
    return rc;
  }
  std::uint32_t rows = md->number_of_rows;
  // The table is a file: its columns must be what we read them as.
  kz_data_type_t nameType = columnType(md, "Name");
  kz_data_type_t versionType = columnType(md, "NORQActiveVersion");
  kz_data_type_t mixedType = columnType(md, "MixedVersions");
  sr_free_table_metadata_1(md);
  if (nameType != KZ_CHAR_PTR || versionType != KZ_CHAR_PTR || !isWholeNumberType(mixedType)) {
    closeAll();
    error_occurs("The columns Name, NORQActiveVersion and MixedVersions are missing or of the "
                 "wrong type (%d, %d, %d).",
                 static_cast<int>(nameType), static_cast<int>(versionType),
                 static_cast<int>(mixedType));
    return SR_BAD_COLUMN;
  }

  const char* names[3] = {"Name", "NORQActiveVersion", "MixedVersions"};
  // A row that cannot be read does not end the search: the cluster's row may
  // come later. The result is the last read's code when that read failed.
  int result = -1;
  for (std::uint32_t row = 0; row < rows; ++row) {
    kz_value_t name {}, ver {}, mix {};
    kz_value_t* values[3] = {&name, &ver, &mix};
    rc = sr_get_fields_by_index_1(table, row, names, values, 3);
    if (rc != 0) {
      result = rc;
      continue;
    }
    result = -1;
    bool match = name.ptr_char && std::strcmp(name.ptr_char, info.cu_cluster_name) == 0;
    if (match) {
      *version = cvtNORQVerStringToNumeric(ver.ptr_char);
      *mixed = mixedValue(mixedType, mix);
    }
    std::free(name.ptr_char);
    std::free(ver.ptr_char);
    if (match) {
      result = 0;
      break;
    }
  }
  closeAll();
  return result;
}
