/*
 * Runs the class side of the file system resources. The constructor opens the code-set converters
 * and both registry tables, builds a FileSystemRcp for each stored row, makes the monitor and the
 * schedule, and ends with a first harvest. Client requests are then answered from that state:
 * reads and enumerations go to the tables, handle checks go to the live objects, and requests to
 * define, undefine or set are refused. The converters have to be opened before the rows are
 * loaded, because each object converts its device and mount point to the system code set while it
 * is being filled.
 */
#include "volmond/filesystem/filesystem_rccp.h"

#include <langinfo.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/kz_cu/cu_codes.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_table_rows.h"
#include "rmcommon/attrs/class_row_attributes.h"
#include "rmcommon/attrs/tree_mount.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rcp.h"
#include "volmond/filesystem/fs_rows.h"
#include "volmond/fsinfo/mount_table.h"
#include "volmond/fsinfo/partitions.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {

// These four share one signature, the name of the refusing function in and a new error out, so
// that they can be handed to the framework as callbacks: to the base class constructor, to the
// attribute rules and to refuseClassSet.
cu_error_t* no_attribute(const char* function) { return pkg_common_error(kErrNoAttribute, function); }
cu_error_t* not_settable(const char* function) { return pkg_common_error(kErrNotSettable, function); }
cu_error_t* bad_attr_id(const char* function) { return pkg_error(kErrBadValue, kMsgBadAttrId, function); }
cu_error_t* wrong_variety(const char* function) { return pkg_common_error(kErrWrongVariety, function); }

}  // namespace

FileSystemRccp::FileSystemRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                               const SystemFiles& files)
    : norq_rmf2v::RMEventClassRccp(className, type, rmcp, kPersClassAttrCount, kDynClassAttrCount, no_attribute), files_(files) {
  // An attribute id is the index into these arrays, so their order must stay that of FsAttr,
  // FsDynAttr and the class enum.
  setAttributeDefs(persClassAttrs, kPersClassAttrCount, persResAttrs, kPersResAttrCount, dynClassAttrs,
                   kDynClassAttrCount, dynResAttrs, kDynResAttrCount);
  norq_rmf2v::RMAttrRules fileSystems;
  fileSystems.badId = bad_attr_id;
  fileSystems.wrongVariety = wrong_variety;
  setResourceAttrRules(fileSystems);
  // Texts for the converter's codes 15 to 18, in that order: code 17 picks entry 17 - 15 = 2, the
  // invalid arguments text.
  static const char* const kIconvTexts[] = {"Iconv - required memory could not be allocated",
                                            "Iconv - some system resource is not available",
                                            "Iconv - invalid arguments ere specified",
                                            "Iconv - conversion between system codeset and UTF-8 is not supported"};
  // A converter that does not open is traced and remembered in *ok, but does not stop the class
  // from starting: the conversions then return 17, and toUtf8 and toSys hand the text back
  // unchanged.
  auto open = [&](int dir, cu_iconv_t* h, bool* ok) {
    int rc = cu_iconv_open_1(nullptr, CU_ICONV_NUL_TERMINATED | dir, h);
    *ok = rc == 0;
    if (rc >= 15 && rc <= 18) trace_error("%s", kIconvTexts[rc - 15]);
    else if (rc) trace_error("Iconv - open failed with %d", rc);
  };
  open(CU_ICONV_TO_UTF8, &to_utf8_, &to_open_);
  open(CU_ICONV_FROM_UTF8, &from_utf8_, &from_open_);
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  try {
    rmcommon::TreeMount m(tree);
    class_table_ = norq_rmf::RMCreateClassTable(tree, kClassTablePath, persClassAttrs, kPersClassAttrCount, "Variety");
    std::string select;
    // Outside the cluster named "IW" the table can hold rows of several nodes, so it is opened
    // with a filter on this node's id. Node 0x1a gives "NodeIDs==0x000000000000001a", 27
    // characters and the terminator, which fits the 64 bytes.
    if (std::strcmp(getRmcp()->getClusterName(), "IW") != 0) {
      char s[64];
      std::snprintf(s, sizeof s, "NodeIDs==0x%016" PRIx64, getRmcp()->getNodeId());
      select = s;
    }
    resource_table_ = norq_rmf::RMCreateResourceTable(tree, kResourceTablePath, persResAttrs, kPersResAttrCount,
                                                      "ResourceHandle", select.empty() ? nullptr : select.c_str(), 1);
    setResourceTable(resource_table_);
    // Rows are read through a selection: with the node filter, row positions
    // of the table itself would include other nodes' rows.
    norq_rmf::RMTable* view = resource_table_->select(nullptr, 0, nullptr);
    try {
      unsigned rows = view->getRowCount();
      for (unsigned r = 0; r < rows; ++r) {
        FsRow row;
        // The order of this list fixes the positions used below: 0 is the handle, 1 ManualMode, 2
        // Variety, 3 Dev, 4 MountPoint and 5 Vfs. The constructor takes the variety before the
        // manual mode, hence at(2) before at(1).
        row.readIndex(view, r, {kAttrResourceHandle, kAttrManualMode, kAttrVariety, kAttrDev, kAttrMountPoint, kAttrVfs});
        auto* fs = new FileSystemRcp(row.at(0).ptr_rsrc_handle, this, row.at(2).val_uint32, row.at(1).val_uint32);
        fs->saveMountInfo(row.text(3), row.text(4), row.text(5));
      }
    } catch (...) {
      // The view is a table handle of its own and has to be closed on both paths; the rethrow then
      // lets the outer handler close the two tables.
      tree->closeTable(view);
      throw;
    }
    tree->closeTable(view);
    monitor_ = std::make_unique<norq_rmf2v::RMMonitor>(this);
    schedule_ = std::make_unique<norq_rmf2v::RMSchedule>();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so what was made so far
    // is undone here, in the reverse order. Either table may still be null, depending on which
    // step failed.
    schedule_.reset();
    monitor_.reset();
    if (resource_table_) tree->closeTable(resource_table_);
    if (class_table_) tree->closeTable(class_table_);
    resource_table_ = class_table_ = nullptr;
    throw;
  }
  // Comes last because a pass needs the tables, and with 1 it also adds the next daily pass to the
  // schedule.
  harvest(1);
}

FileSystemRccp::~FileSystemRccp() {
  // The schedule and the monitor go before the tables, since the harvests and samples they start
  // read the resource table.
  schedule_.reset();
  monitor_.reset();
  norq_rmf::RMTree* tree = getRmcp()->getTree();
  tree->closeTable(resource_table_);
  tree->closeTable(class_table_);
  if (to_open_) cu_iconv_close_1(to_utf8_);
  if (from_open_) cu_iconv_close_1(from_utf8_);
}

// Passes on the result of find_mount_dir: 0 with *dir filled, 1 when the device is not mounted,
// anything else when the mounts file cannot be opened. The device is expected in the system code
// set, as currentState passes it.
int FileSystemRccp::findMtDir(const std::string& dev, std::string* dir) {
  trace_info(2, "Dev=\"%s\"", dev.c_str());
  int rc = find_mount_dir(files_, dev, dir);
  if (rc == 0) trace_info(2, "MountDir=\"%s\"", dir->c_str());
  else if (rc == 1) trace_info(2, "Device \"%s\" is not mounted.", dev.c_str());
  else trace_info(1, "Cannot open file \"%s\"", files_.mounts.c_str());
  return rc;
}

// ---- code sets

int FileSystemRccp::convSysToUtf8(const std::string& in, std::string* out) {
  // 17 is also the converter's own code for invalid arguments, so a caller cannot tell the two
  // cases apart by the number.
  if (!to_open_) return 17;
  std::size_t inlen = 0, outlen = 0;
  char* o = nullptr;
  // The input is NUL-terminated, so its length is left at 0. The converter allocates the result,
  // which is copied and then freed here; on failure *out keeps its old content.
  int rc = cu_iconv_str_1(to_utf8_, CU_ICONV_NUL_TERMINATED, in.c_str(), &inlen, &o, &outlen);
  if (rc == 0 && o) *out = o;
  std::free(o);
  return rc;
}

int FileSystemRccp::convUtf8ToSys(const std::string& in, std::string* out) {
  if (!from_open_) return 17;
  std::size_t inlen = 0, outlen = 0;
  char* o = nullptr;
  int rc = cu_iconv_str_1(from_utf8_, CU_ICONV_NUL_TERMINATED | CU_ICONV_FROM_UTF8, in.c_str(), &inlen, &o, &outlen);
  if (rc == 0 && o) *out = o;
  std::free(o);
  return rc;
}

std::string FileSystemRccp::toUtf8(const std::string& s) {
  std::string out;
  // A failed conversion falls back to the input, so callers get a usable text and need no error
  // path; the text may then still be in the system code set.
  if (convSysToUtf8(s, &out) != 0) {
    trace_info(1, "Conversion of \"%s\" failed", s.c_str());
    return s;
  }
  return out;
}

std::string FileSystemRccp::toSys(const std::string& s) {
  std::string out;
  if (convUtf8ToSys(s, &out) != 0) {
    trace_info(1, "Conversion of \"%s\" failed", s.c_str());
    return s;
  }
  return out;
}

// ---- resources

norq_rmf2v::RMRcp* FileSystemRccp::createRCP(const kz_resource_handle_t*, cu_error_t** err) {
  // Objects are made from table rows, not on demand from a handle, so a handle without an object
  // is reported as unknown.
  if (err) *err = pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "FileSystemRccp::createRCP");
  return nullptr;
}

void FileSystemRccp::enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) {
  norq_rmf2v::RMEnumerateTableRows(resource_table_, rsp, nullptr);
}

void FileSystemRccp::enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) {
  norq_rmf2v::RMEnumerateTableRows(resource_table_, rsp, select);
}

void FileSystemRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                             kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    // A handle is valid when a live object exists for it; the registry is not asked. Each handle
    // gets its own answer, and completion is sent once after the loop, also for a count of 0.
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      ErrorRef e(pkg_common_error(kErrNoSuchHandle, "FileSystemRccp::validateResourceHandles"));
      rsp->ValidateResourceHandlesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
}

void FileSystemRccp::defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t*,
                                    rm_attribute_value*, unsigned) {
  // File systems come from the harvest alone.
  ErrorRef e(pkg_common_error(RM_CERR_NOT_SUPPORTED, "FileSystemRccp::defineResource"));
  rsp->DefineResourceResponse(nullptr, e.e);
}

void FileSystemRccp::undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t*,
                                       kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    // The refusal is made anew for each handle and released at the end of its round.
    ErrorRef e(pkg_common_error(RM_CERR_NOT_UNDEFINABLE, "FileSystemRccp::undefineResources"));
    rsp->UndefineResourcesResponse(&handles[i], e.e);
  }
  rsp->ResponseComplete();
}

void FileSystemRccp::refreshConfig(norq_rmf2v::RMSimpleResponse* rsp) {
  // A pass that could not read the resource table did nothing: the client is
  // told so rather than answered as if the resources were brought up to date.
  cu_error_t* failure = nullptr;
  // The 0 keeps a refresh from adding a daily pass beside the one already scheduled. The caller
  // owns the error harvest hands out, and ErrorRef releases it after the answer.
  harvest(0, &failure);
  ErrorRef e(failure);
  rsp->SimpleResponse(e.e);
}

void FileSystemRccp::coordinatorElected(norq_rmf2v::RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---- class attributes

void FileSystemRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  // The two callbacks make the errors for an unknown id and for a repeated one. The second looks
  // up the name in persClassAttrs and so needs an id in range, which with one persistent class
  // attribute means 0.
  rmcommon::answer_class_row_read(
      rsp, class_table_, std::span<const RMPersAttrDefs>(persClassAttrs), ids, count,
      [](int) { return pkg_common_error(kErrNoAttribute, "getClassAttributeValues"); },
      [](int id) { return pkg_error(kErrRepeated, kMsgRepeated, "getClassAttributeValues", persClassAttrs[id].pName); });
}

void FileSystemRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  refuseClassSet(rsp, values, count, not_settable);
}

void FileSystemRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  rmcommon::report_class_row(norq_rmf2v::RMAttrNotify(this), class_table_, persClassAttrs, ids, count, rsp);
}

}  // namespace volmon
