/*
 * Carries changes to class rows, resource rows and files through two phases. Changes are queued
 * locally or arrive encoded; runApplied lets the linked classes refuse by throwing, then
 * writeAndCall writes tables, files and versions and only afterwards tells the classes. A set from
 * a buffer waits in applied_ between the phases until commit or abort, while the local queue
 * passes through both at once. bldChanges goes the other way and reads tables and files back into
 * a set. vu_ is held for a whole phase; mu_ is taken briefly, after vu_ where both are needed, and
 * not across callbacks.
 */
#include "platform/norq_rmf2v/rm_verupd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace norq_rmf2v {

namespace {

// Kept out of the committed version: next_version steps over it, loading replaces it by 1 and a
// commit carrying it leaves the number alone.
constexpr std::uint64_t kUnsupported = 0x8000000000000000ull;

std::string var_root() {
  const char* v = std::getenv("KZ_TAV_VAR_DIR");
  return v && *v ? v : "/var/kz";
}

// "A.B.Cell" gives "Cell". Registry paths are built from this, so the classes of one configuration
// need different last parts.
std::string short_name(const std::string& cls) {
  size_t dot = cls.rfind('.');
  return dot == std::string::npos ? cls : cls.substr(dot + 1);
}

std::string hkey(const kz_resource_handle_t& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

// Steps over both reserved values: 0x7fffffffffffffff gives 0x8000000000000001, and
// 0xffffffffffffffff gives 1.
std::uint64_t next_version(std::uint64_t v) {
  ++v;
  if (v == 0 || v == kUnsupported) ++v;
  return v;
}

const RMClassDef* class_def(const RMVuObject& o) {
  return o.type == RM_VU_OBJ_CLASS ? static_cast<const RMClassDef*>(o.data) : nullptr;
}

void put_be64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The receiver releases the result with free. An empty vector still asks for one byte, because
// malloc(0) may return null and would look like a failed allocation.
unsigned char* to_malloc(const std::vector<std::uint8_t>& b, unsigned* len) {
  auto* p = static_cast<unsigned char*>(std::malloc(b.empty() ? 1 : b.size()));
  if (!p) throw std::bad_alloc();
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  *len = static_cast<unsigned>(b.size());
  return p;
}

bool parse_versions(const unsigned char* p, unsigned n, std::map<std::uint32_t, std::uint64_t>* out) {
  // The layout is a 4-byte count, then 12 bytes an entry (4 of id, 8 of version), so two entries
  // need exactly 28 bytes. This test also keeps n - 4 from wrapping.
  if (n < 4) return false;
  auto be32 = [p](unsigned at) {
    return static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
           static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3];
  };
  std::uint32_t count = be32(0);
  // Bounding the count by what the buffer can hold keeps the offsets in the loop inside it; spare
  // or missing bytes are refused too.
  if (count > (n - 4) / 12 || 4 + count * 12ull != n) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned at = 4 + i * 12;
    (*out)[be32(at)] = static_cast<std::uint64_t>(be32(at + 4)) << 32 | be32(at + 8);
  }
  return true;
}

void write_file_atomically(const std::string& path, const std::vector<std::uint8_t>& data) {
  // For /a/b/f this tries /a, then /a/b. The results are ignored because mkdir also fails for a
  // directory that exists.
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    for (size_t i = 1; i <= slash; ++i)
      if (i == slash || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  // The temporary file sits beside the target, so rename stays within one file system and swaps
  // the new file in as a single step.
  std::string tmp = path + ".vu_new";
  ::unlink(tmp.c_str());
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw norq_rmf::RMOperError("RMVerUpd::commitUpdates", __LINE__, __FILE__, "write", errno);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    throw norq_rmf::RMOperError("RMVerUpd::commitUpdates", __LINE__, __FILE__, "rename", errno);
}

// Frees the pointer-typed values held in v, also when an exception leaves the scope; plain numbers
// are passed over.
struct ReadValues {
  std::vector<rm_attribute_value> v;
  ~ReadValues() {
    for (auto& a : v)
      if (norq_rmf::rm_type_is_pointer(a.rm_data_type)) std::free(a.rm_value.ptr);
  }
};

}  // namespace

// A tree id text selects a separate registry tree, owned here; without one, the tree of rmcp is
// borrowed. Only the descriptors are copied, so the definitions and path texts their data points
// to must outlive this object.
RMVerUpd::RMVerUpd(const RMVuObject* objects, unsigned count, RMRmcp* rmcp, const char* treeIdText, void*)
    : rmcp_(rmcp), tree_id_(treeIdText ? treeIdText : "") {
  if (treeIdText && *treeIdText) {
    tree_ = new norq_rmf::RMTree((var_root() + "/" + tree_id_ + "/registry/local_tree").c_str());
    own_tree_ = true;
  } else {
    tree_ = rmcp_->getTree();
    tree_id_ = rmcp_->getClusterId();
  }
  tree_->mountTree();
  for (unsigned i = 0; i < count; ++i) {
    Object o;
    o.def = objects[i];
    if (const RMClassDef* d = class_def(o.def)) {
      std::string base = "/ZEQ/" + short_name(d->className);
      o.classTable = norq_rmf::RMCreateClassTable(tree_, (base + "/Class").c_str(), d->persClassAttrs,
                                                  d->numPersClassAttrs, "Variety");
      if (d->numPersRsrcAttrs)
        o.rsrcTable = norq_rmf::RMCreateResourceTable(tree_, (base + "/Resources").c_str(), d->persRsrcAttrs,
                                                      d->numPersRsrcAttrs, "ResourceHandle", nullptr);
    } else if (o.def.type == RM_VU_OBJ_FILE && o.def.data) {
      std::string pat = static_cast<const char*>(o.def.data);
      // "/d/%1$s/f" with tree id "c1" becomes "/d/c1/f". The search resumes behind the inserted
      // text, so an id containing the pattern can't be expanded without end.
      for (size_t p = pat.find("%1$s"); p != std::string::npos; p = pat.find("%1$s", p + tree_id_.size()))
        pat.replace(p, 4, tree_id_);
      o.path = pat;
    }
    objects_.push_back(o);
  }
  // One row an object, keyed by its id. Row id 0 holds the committed version of the whole
  // configuration, so no object may use it.
  sr_column_struct_t cols[2] = {};
  cols[0].name = const_cast<char*>("ObjectId");
  cols[0].data_type = KZ_UINT32;
  cols[0].qualifier = SR_PRIMARY_KEY;
  cols[1].name = const_cast<char*>("Version");
  cols[1].data_type = KZ_UINT64;
  cols[1].qualifier = SR_STANDARD;
  versions_ = tree_->createTable("/ZEQ/VerUpd/Versions", cols, 2);
  tree_->unmountTree();
  loadVersions();
}

// Linked classes are released first, or they would keep a pointer to freed memory. Tables are
// closed before an owned tree is deleted.
RMVerUpd::~RMVerUpd() {
  for (RMRccp* c : rmcp_->getClasses())
    if (c->getVerUpd() == this) c->setVerUpd(nullptr);
  for (auto& o : objects_) {
    tree_->closeTable(o.classTable);
    tree_->closeTable(o.rsrcTable);
  }
  tree_->closeTable(versions_);
  if (own_tree_) delete tree_;
}

RMVerUpd::Object* RMVerUpd::object(std::uint32_t id) {
  for (auto& o : objects_)
    if (o.def.id == id) return &o;
  return nullptr;
}

// Gives 0 for a null or unknown name. A file is found by its pattern as configured or by its
// expanded path.
std::uint32_t RMVerUpd::getObjectId(std::uint32_t type, const char* name) {
  if (!name) return 0;
  for (auto& o : objects_) {
    if (o.def.type != type) continue;
    if (const RMClassDef* d = class_def(o.def)) {
      if (std::strcmp(d->className, name) == 0) return o.def.id;
    } else if (o.def.data && (std::strcmp(static_cast<const char*>(o.def.data), name) == 0 || o.path == name)) {
      return o.def.id;
    }
  }
  return 0;
}

// Null for a file object or when no class of that name is linked to this object. Callers then skip
// the callbacks, while writeAndCall still writes the rows.
RMRccp* RMVerUpd::linkedClass(const Object& o) {
  const RMClassDef* d = class_def(o.def);
  if (!d) return nullptr;
  for (RMRccp* c : rmcp_->getClasses())
    if (c->getVerUpd() == this && std::strcmp(c->getClassName(), d->className) == 0) return c;
  return nullptr;
}

// ---- versions

void RMVerUpd::loadVersions() {
  std::lock_guard<std::mutex> lock(mu_);
  unsigned n = versions_->getRowCount();
  for (unsigned i = 0; i < n; ++i) {
    kz_value_t id{}, v{};
    versions_->getFieldsByIndexV(i, 2, "ObjectId", &id, "Version", &v);
    if (id.val_uint32 == 0) committed_ = v.val_uint64;
    else obj_versions_[id.val_uint32] = v.val_uint64;
  }
  // A registry with no number, or an unusable one, starts at 1; objects without a row also count
  // as version 1.
  if (committed_ == 0 || committed_ == kUnsupported) committed_ = 1;
}

// The caller must hold mu_, which isn't recursive. Each version is tried as an update first, and a
// row is added when that fails.
void RMVerUpd::storeVersions() {
  std::map<std::uint32_t, std::uint64_t> all = obj_versions_;
  all[0] = committed_;
  for (auto& [id, ver] : all) {
    kz_value_t key{}, v{};
    key.val_uint32 = id;
    v.val_uint64 = ver;
    const char* vn = "Version";
    const kz_value_t* vp = &v;
    if (!versions_->setFieldsByKey(key, KZ_UINT32, &vn, &vp, 1)) {
      const char* names[] = {"ObjectId", "Version"};
      const kz_value_t* vals[] = {&key, &v};
      versions_->addRow(names, vals, nullptr, 2);
    }
  }
}

void RMVerUpd::getCommittedVersion(std::uint64_t* version) {
  if (version) *version = getCommittedVersion();
}

std::uint64_t RMVerUpd::getCommittedVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  return committed_;
}

std::uint64_t RMVerUpd::getAppliedVersion() {
  std::lock_guard<std::mutex> lock(mu_);
  return applied_ ? applied_version_ : committed_;
}

std::uint64_t RMVerUpd::getObjectVersion(std::uint32_t objId) {
  std::lock_guard<std::mutex> lock(mu_);
  // An applied set answers for the objects it touches until it is committed or aborted; the others
  // fall through to their committed versions.
  if (applied_) {
    auto it = applied_->objectVersions.find(objId);
    if (it != applied_->objectVersions.end()) return it->second;
  }
  auto it = obj_versions_.find(objId);
  return it == obj_versions_.end() ? 1 : it->second;
}

void RMVerUpd::getVersions(unsigned char** buf, unsigned* len) {
  std::vector<std::uint8_t> b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Lists configured objects only, though obj_versions_ may hold other ids from the stored
    // table. Two objects plus the entry for id 0 take 4 + 3 * 12 = 40 bytes.
    std::map<std::uint32_t, std::uint64_t> all;
    for (auto& o : objects_) {
      auto it = obj_versions_.find(o.def.id);
      all[o.def.id] = it == obj_versions_.end() ? 1 : it->second;
    }
    all[0] = committed_;
    put_be32(b, static_cast<std::uint32_t>(all.size()));
    for (auto& [id, v] : all) {
      put_be32(b, id);
      put_be64(b, v);
    }
  }
  *buf = to_malloc(b, len);
}

// ---- recording

void RMVerUpd::record(RMVuChange c) {
  // An unknown id is refused before anything is queued. The queue order is the order in which
  // changes are later applied and written.
  if (!object(c.objId))
    throw norq_rmf::RMOperError("RMVerUpd::record", __LINE__, __FILE__, "object id", static_cast<int>(c.objId));
  std::lock_guard<std::mutex> lock(mu_);
  pending_.push_back(std::move(c));
}

void RMVerUpd::addResource(std::uint32_t objId, const kz_resource_handle_t* handle, const rm_attribute_value* values,
                           unsigned count, kz_structured_data_t*) {
  RMVuChange c;
  c.kind = RMVuChange::kAdd;
  c.objId = objId;
  if (handle) c.handle = *handle;
  c.values.assign(values, count);
  record(std::move(c));
}

void RMVerUpd::chgResource(std::uint32_t objId, const kz_resource_handle_t* handle, const rm_attribute_value* values,
                           unsigned count, kz_structured_data_t*) {
  RMVuChange c;
  c.kind = RMVuChange::kChange;
  c.objId = objId;
  if (handle) c.handle = *handle;
  c.values.assign(values, count);
  record(std::move(c));
}

void RMVerUpd::delResource(std::uint32_t objId, const kz_resource_handle_t* handle, kz_structured_data_t*) {
  RMVuChange c;
  c.kind = RMVuChange::kDelete;
  c.objId = objId;
  if (handle) c.handle = *handle;
  record(std::move(c));
}

void RMVerUpd::chgClass(std::uint32_t objId, const rm_attribute_value* values, unsigned count,
                        kz_structured_data_t*) {
  RMVuChange c;
  c.kind = RMVuChange::kClass;
  c.objId = objId;
  c.values.assign(values, count);
  record(std::move(c));
}

void RMVerUpd::replaceFile(std::uint32_t objId, const char* path, kz_structured_data_t*) {
  RMVuChange c;
  c.kind = RMVuChange::kFile;
  c.objId = objId;
  // The content is read now, so later edits of the source don't reach the change. A null path or a
  // file that can't be opened is recorded as absent, and the commit then removes the target.
  std::ifstream f(path ? path : "", std::ios::binary);
  if (!f) {
    c.fileAbsent = true;
  } else {
    c.file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  record(std::move(c));
}

RMVuChangeSet RMVerUpd::pendingSet() {
  std::lock_guard<std::mutex> lock(mu_);
  RMVuChangeSet cs;
  cs.baseVersion = committed_;
  cs.newVersion = next_version(committed_);
  cs.activeVersion = active_;
  for (auto& c : pending_) {
    auto it = obj_versions_.find(c.objId);
    // Computed from the stored version, so several changes raise an object once: with 7 committed
    // and two changes to object 3 at version 4, the set goes from 7 to 8 and object 3 to 5.
    cs.objectVersions[c.objId] = next_version(it == obj_versions_.end() ? 1 : it->second);
    cs.changes.push_back(c);
  }
  return cs;
}

void RMVerUpd::getUpdates(unsigned char** buf, unsigned* len) {
  *buf = to_malloc(rm_encode_change_set(pendingSet()), len);
}

void RMVerUpd::clearUpdates() {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.clear();
}

unsigned RMVerUpd::pendingCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<unsigned>(pending_.size());
}

// ---- apply, commit, abort

void RMVerUpd::runApplied(const RMVuChangeSet& cs) {
  // The first phase: a callback refuses the whole set by throwing. Files and clears have no
  // callback here.
  for (size_t i = 0; i < cs.changes.size(); ++i) {
    const RMVuChange& c = cs.changes[i];
    Object* o = object(c.objId);
    RMRccp* cls = o ? linkedClass(*o) : nullptr;
    if (!cls) continue;
    try {
      switch (c.kind) {
        case RMVuChange::kAdd: cls->newResourceApplied(&c.handle, c.values.data(), c.values.size(), nullptr); break;
        case RMVuChange::kDelete: cls->delResourceApplied(&c.handle, nullptr); break;
        case RMVuChange::kClass: cls->chgClassApplied(c.values.data(), c.values.size(), nullptr); break;
        case RMVuChange::kChange:
          // The reservation holds the control point during the callback and is given back on both
          // ways out. A resource without a control point isn't asked.
          if (RMRcp* r = cls->findAndReserveRcp(&c.handle)) {
            try {
              r->chgResourceApplied(c.values.data(), c.values.size(), nullptr);
            } catch (...) {
              r->unreserve();
              throw;
            }
            r->unreserve();
          }
          break;
        default: break;
      }
    } catch (...) {
      // Only the changes before the failing one are undone: if the change at index 2 throws, 1 and
      // then 0 get abort callbacks. The failing one gets none.
      runAborted(cs, i);
      throw;
    }
  }
}

void RMVerUpd::runAborted(const RMVuChangeSet& cs, size_t upTo) {
  // Runs from upTo - 1 down to 0, so a later change is undone before one it may build on.
  for (size_t i = upTo; i-- > 0;) {
    const RMVuChange& c = cs.changes[i];
    Object* o = object(c.objId);
    RMRccp* cls = o ? linkedClass(*o) : nullptr;
    if (!cls) continue;
    try {
      switch (c.kind) {
        case RMVuChange::kAdd: cls->newResourceAborted(&c.handle, c.values.data(), c.values.size(), nullptr); break;
        case RMVuChange::kDelete: cls->delResourceAborted(&c.handle, nullptr); break;
        case RMVuChange::kClass: cls->chgClassAborted(c.values.data(), c.values.size(), nullptr); break;
        case RMVuChange::kChange:
          if (RMRcp* r = cls->findAndReserveRcp(&c.handle)) {
            r->chgResourceAborted(c.values.data(), c.values.size(), nullptr);
            r->unreserve();
          }
          break;
        default: break;
      }
    } catch (const std::exception& e) {
      // Logged and passed over, so the earlier changes are still undone.
      rm_trace(1, "an abort callback of %s failed: %s", cls->getClassName(), e.what());
    }
  }
}

namespace {
// Names and value pointers of values whose ids a definition table has.
void named(const RMPersAttrDefs* defs, unsigned n, const norq_rmf::RMValueList& values,
           std::vector<const char*>* names, std::vector<const kz_value_t*>* ptrs) {
  for (unsigned i = 0; i < values.size(); ++i) {
    const rm_attribute_value& a = values.data()[i];
    // Ids index the definition table, so one out of range is dropped before use. A value whose
    // type differs from the definition is dropped below as well, both without a message.
    if (a.rm_attribute_id < 0 || static_cast<unsigned>(a.rm_attribute_id) >= n) continue;
    if (defs[a.rm_attribute_id].dataType != a.rm_data_type) continue;
    names->push_back(defs[a.rm_attribute_id].pName);
    ptrs->push_back(&a.rm_value);
  }
}
}  // namespace

void RMVerUpd::writeAndCall(const RMVuChangeSet& cs) {
  std::map<std::uint32_t, std::set<std::string>> before, readded;
  // Remembers what the tables hold before step 1 empties them, for the comparison in the last
  // loop. With A, B and C stored and a full set adding A, C and D, only B is removed from its
  // class.
  if (cs.full) {
    for (auto& c : cs.changes)
      if (c.kind == RMVuChange::kClear)
        if (Object* o = object(c.objId); o && o->rsrcTable)
          for (auto& h : o->rsrcTable->getHandles(nullptr)) before[c.objId].insert(hkey(h));
  }
  // 1. The registry rows and files.
  for (const RMVuChange& c : cs.changes) {
    Object* o = object(c.objId);
    if (!o) {
      rm_trace(1, "a change names object %u, which this configuration does not have", c.objId);
      continue;
    }
    const RMClassDef* d = class_def(o->def);
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&c.handle);
    switch (c.kind) {
      case RMVuChange::kAdd: {
        if (!o->rsrcTable || !d) break;
        // An add replaces a row with the same handle, so writing a set again doesn't leave two
        // rows for one resource.
        o->rsrcTable->deleteRowByHandle(c.handle);
        std::vector<const char*> names{"ResourceHandle"};
        std::vector<const kz_value_t*> ptrs{&key};
        std::vector<const char*> n2;
        std::vector<const kz_value_t*> p2;
        named(d->persRsrcAttrs, d->numPersRsrcAttrs, c.values, &n2, &p2);
        // The handle column is already filled from c.handle, so a copy among the values is left
        // out and the column is named once.
        for (size_t i = 0; i < n2.size(); ++i)
          if (std::strcmp(n2[i], "ResourceHandle") != 0) {
            names.push_back(n2[i]);
            ptrs.push_back(p2[i]);
          }
        o->rsrcTable->addRow(names.data(), ptrs.data(), nullptr, static_cast<unsigned>(names.size()));
        readded[c.objId].insert(hkey(c.handle));
        break;
      }
      case RMVuChange::kChange: {
        if (!o->rsrcTable || !d) break;
        std::vector<const char*> names;
        std::vector<const kz_value_t*> ptrs;
        named(d->persRsrcAttrs, d->numPersRsrcAttrs, c.values, &names, &ptrs);
        if (!names.empty())
          o->rsrcTable->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(),
                                       static_cast<unsigned>(names.size()));
        break;
      }
      case RMVuChange::kDelete:
        if (o->rsrcTable) o->rsrcTable->deleteRowByHandle(c.handle);
        break;
      case RMVuChange::kClass: {
        if (!o->classTable || !d) break;
        std::vector<const char*> names;
        std::vector<const kz_value_t*> ptrs;
        named(d->persClassAttrs, d->numPersClassAttrs, c.values, &names, &ptrs);
        // The one class row, whatever key it holds now: a change may set the
        // key column (Variety) itself, and the next change must still find it.
        kz_value_t k0{};
        std::string keyName = o->classTable->getKeyName();
        if (!keyName.empty() && o->classTable->getRowCount() > 0) {
          const char* kn = keyName.c_str();
          kz_value_t* kp = &k0;
          o->classTable->getFieldsByIndex(0, &kn, &kp, 1);
        }
        if (!names.empty())
          o->classTable->setFieldsByKey(k0, KZ_UINT32, names.data(), ptrs.data(), static_cast<unsigned>(names.size()));
        break;
      }
      case RMVuChange::kClear:
        if (o->rsrcTable) o->rsrcTable->deleteRows("");
        break;
      case RMVuChange::kFile:
        if (o->path.empty()) break;
        if (c.fileAbsent) ::unlink(o->path.c_str());
        else write_file_atomically(o->path, c.file);
        break;
    }
  }
  {
    // Versions follow the rows and files, so an exception in step 1 leaves the old numbers in
    // place. A new or active version of 0 changes nothing. mu_ is released before the callbacks,
    // which may ask for versions.
    std::lock_guard<std::mutex> lock(mu_);
    if (cs.newVersion && cs.newVersion != kUnsupported) committed_ = cs.newVersion;
    for (auto& [id, v] : cs.objectVersions) obj_versions_[id] = v;
    if (cs.activeVersion) active_ = cs.activeVersion;
    storeVersions();
  }
  // 2. The classes: callbacks, resource control points, the daemon.
  auto removed = [&](RMRccp* cls, const kz_resource_handle_t& h) {
    // A failing callback is logged and the rest goes on. The control point is deleted last, so it
    // still exists during the callback and notifications.
    try {
      cls->delResourceCommitted(&h, nullptr);
    } catch (const std::exception& e) {
      rm_trace(1, "%s: delResourceCommitted failed: %s", cls->getClassName(), e.what());
    }
    cls->notifyResourcesUndefined(&h, 1);
    // The second argument is 0 for a resource that is gone, 1 for one given its control point
    // below and 2 for one that already had it.
    cls->reevaluateMatchSets(&h, 0);
    if (RMRcp* r = cls->findRcpByHandle(&h)) r->deleteRcp();
  };
  for (const RMVuChange& c : cs.changes) {
    Object* o = object(c.objId);
    RMRccp* cls = o ? linkedClass(*o) : nullptr;
    if (!cls) continue;
    const RMClassDef* d = class_def(o->def);
    try {
      switch (c.kind) {
        case RMVuChange::kAdd: {
          cls->newResourceCommitted(&c.handle, c.values.data(), c.values.size(), nullptr);
          // A full set adds rows again that were there before, so the resource may already have a
          // control point; it is then kept.
          bool existed = cls->findRcpByHandle(&c.handle) != nullptr;
          if (!existed) {
            std::vector<rm_attribute_value> req;
            for (unsigned i = 0; i < c.values.size(); ++i) {
              int id = c.values.data()[i].rm_attribute_id;
              // The range test comes first because id indexes the definitions. Only the values
              // required for a control point, and Variety, are passed on.
              if (id >= 0 && static_cast<unsigned>(id) < d->numPersRsrcAttrs &&
                  (rm_attr_set_has(d->reqdForRcp, id) || std::strcmp(d->persRsrcAttrs[id].pName, "Variety") == 0))
                req.push_back(c.values.data()[i]);
            }
            cls->createRCP(&c.handle, req.data(), static_cast<unsigned>(req.size()));
          }
          cls->reevaluateMatchSets(&c.handle, existed ? 2 : 1);
          break;
        }
        case RMVuChange::kChange:
          if (RMRcp* r = cls->findAndReserveRcp(&c.handle)) {
            r->chgResourceCommitted(c.values.data(), c.values.size(), nullptr);
            // Only attributes with their notification flag set are reported, and nothing is sent
            // when there are none.
            std::vector<rm_attribute_value> notify;
            for (unsigned i = 0; i < c.values.size(); ++i)
              if (r->testNotificationFlag(c.values.data()[i].rm_attribute_id)) notify.push_back(c.values.data()[i]);
            if (!notify.empty())
              r->notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
            r->unreserve();
            cls->reevaluateMatchSets(&c.handle, 2);
          }
          break;
        case RMVuChange::kDelete:
          removed(cls, c.handle);
          break;
        case RMVuChange::kClass: {
          cls->chgClassCommitted(c.values.data(), c.values.size(), nullptr);
          std::vector<rm_attribute_value> notify;
          for (unsigned i = 0; i < c.values.size(); ++i)
            if (cls->testNotificationFlag(c.values.data()[i].rm_attribute_id)) notify.push_back(c.values.data()[i]);
          if (!notify.empty()) cls->notifyPersistentClassAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
          break;
        }
        default:
          break;
      }
    } catch (const std::exception& e) {
      // Rows and versions are stored by now, so a failure here can't refuse the change; the loop
      // goes on with the next.
      rm_trace(1, "%s: a commit callback failed (the change is committed): %s", cls->getClassName(), e.what());
    }
  }
  // A whole configuration removes what it no longer names.
  for (auto& [obj, handles] : before) {
    Object* o = object(obj);
    RMRccp* cls = o ? linkedClass(*o) : nullptr;
    if (!cls) continue;
    for (const std::string& k : handles) {
      // Added again under the same handle, so the resource lives on with its control point.
      if (readded[obj].count(k)) continue;
      kz_resource_handle_t h;
      std::memcpy(&h, k.data(), sizeof h);
      removed(cls, h);
    }
  }
}

// The exclusive hold of apply, commit and abort, telling the read guards
// that this thread is the one whose callbacks run.
class RMVerUpd::Updating {
 public:
  explicit Updating(RMVerUpd* vu) : owner_(vu), l_(vu->vu_) { owner_->updating_ = std::this_thread::get_id(); }
  // The id is cleared while the lock is still held, since l_ is released after this body;
  // otherwise it could wipe the next holder's id.
  ~Updating() { owner_->updating_ = std::thread::id(); }
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;

 private:
  RMVerUpd* owner_;
  std::unique_lock<std::shared_mutex> l_;
};

// With a null buffer the local queue is applied and committed in one go, and it is emptied even if
// a class refuses. With a buffer the set is only applied; no table or file is written before
// commitUpdates. Callbacks must not call this, commitUpdates or abortUpdates, because the lock
// they run under isn't recursive.
void RMVerUpd::applyUpdates(const unsigned char* buf, unsigned len, int reconstruct) {
  if (!buf) {
    RMVuChangeSet cs = pendingSet();
    Updating guard(this);
    try {
      runApplied(cs);
    } catch (...) {
      clearUpdates();
      throw;
    }
    clearUpdates();
    writeAndCall(cs);
    return;
  }
  auto cs = std::make_unique<RMVuChangeSet>();
  if (!rm_decode_change_set(buf, len, cs.get()))
    throw norq_rmf::RMOperError("RMVerUpd::applyUpdates", __LINE__, __FILE__, "RMVerUpd decode", EINVAL);
  // Only ever turns full on; a reconstruct of 0 keeps what the decoder left there.
  if (reconstruct) cs->full = true;
  Updating guard(this);
  runApplied(*cs);
  std::lock_guard<std::mutex> lock(mu_);
  applied_version_ = cs->newVersion;
  applied_ = std::move(cs);
}

// An applied set is committed and buf is then ignored. With none applied, the buffer is decoded
// and goes through the first phase here, so a class can still refuse it.
void RMVerUpd::commitUpdates(const unsigned char* buf, unsigned len) {
  Updating guard(this);
  std::unique_ptr<RMVuChangeSet> cs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cs = std::move(applied_);
  }
  if (!cs) {
    if (!buf) throw norq_rmf::RMOperError("RMVerUpd::commitUpdates", __LINE__, __FILE__, "nothing applied", EINVAL);
    cs = std::make_unique<RMVuChangeSet>();
    if (!rm_decode_change_set(buf, len, cs.get()))
      throw norq_rmf::RMOperError("RMVerUpd::commitUpdates", __LINE__, __FILE__, "RMVerUpd decode", EINVAL);
    runApplied(*cs);
  }
  writeAndCall(*cs);
}

// Applying wrote no rows, files or versions, so undoing takes the callbacks alone; without an
// applied set nothing happens.
void RMVerUpd::abortUpdates() {
  Updating guard(this);
  std::unique_ptr<RMVuChangeSet> cs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cs = std::move(applied_);
  }
  if (cs) runAborted(*cs, cs->changes.size());
}

// ---- building changes

void RMVerUpd::bldChanges(const unsigned char* versions, unsigned vlen, unsigned char** buf, unsigned* len) {
  // Collects the full content of each object whose version differs from the caller's list, which
  // has the format of getVersions; no list means all objects. If the caller has objects 3 and 5 at
  // 4 and 2, and here they are at 5 and 2, only object 3 is sent.
  std::map<std::uint32_t, std::uint64_t> theirs;
  bool all = versions == nullptr || vlen == 0;
  if (!all && !parse_versions(versions, vlen, &theirs))
    throw norq_rmf::RMOperError("RMVerUpd::bldChanges", __LINE__, __FILE__, "RMVerUpd versions", EINVAL);
  RMVuChangeSet cs;
  // Makes the receiver drop resources of the cleared tables that the set doesn't add again.
  cs.full = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cs.baseVersion = all ? 0 : theirs[0];
    cs.newVersion = committed_;
    cs.activeVersion = active_;
  }
  // A callback may build changes too: its thread holds the lock already.
  std::shared_lock<std::shared_mutex> guard(vu_, std::defer_lock);
  if (!updatingHere()) guard.lock();
  for (auto& o : objects_) {
    std::uint64_t mine;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = obj_versions_.find(o.def.id);
      mine = it == obj_versions_.end() ? 1 : it->second;
    }
    // Any difference counts, even a higher number on the caller's side; an object the caller
    // doesn't list is sent.
    if (!all && theirs.count(o.def.id) && theirs[o.def.id] == mine) continue;
    cs.objectVersions[o.def.id] = mine;
    if (const RMClassDef* d = class_def(o.def)) {
      if (o.classTable && d->numPersClassAttrs) {
        RMVuChange c;
        c.kind = RMVuChange::kClass;
        c.objId = o.def.id;
        ReadValues rv;
        std::vector<const char*> names;
        // Sized before the pointers are taken, as growing it later would leave ptrs dangling.
        std::vector<kz_value_t> vals(d->numPersClassAttrs);
        std::vector<kz_value_t*> ptrs;
        for (unsigned i = 0; i < d->numPersClassAttrs; ++i) {
          names.push_back(d->persClassAttrs[i].pName);
          ptrs.push_back(&vals[i]);
        }
        o.classTable->getFieldsByIndex(0, names.data(), ptrs.data(), d->numPersClassAttrs);
        for (unsigned i = 0; i < d->numPersClassAttrs; ++i)
          rv.v.push_back(rm_attribute_value{static_cast<rm_attribute_id_t>(i), d->persClassAttrs[i].dataType, vals[i]});
        c.values.assign(rv.v.data(), static_cast<unsigned>(rv.v.size()));
        cs.changes.push_back(std::move(c));
      }
      if (o.rsrcTable) {
        // The clear goes ahead of the adds and is sent even for an empty table, so the receiver
        // learns that the last resources are gone.
        RMVuChange clear;
        clear.kind = RMVuChange::kClear;
        clear.objId = o.def.id;
        cs.changes.push_back(std::move(clear));
        unsigned rows = o.rsrcTable->getRowCount();
        for (unsigned r = 0; r < rows; ++r) {
          ReadValues rv;
          std::vector<const char*> names;
          std::vector<kz_value_t> vals(d->numPersRsrcAttrs);
          std::vector<kz_value_t*> ptrs;
          for (unsigned i = 0; i < d->numPersRsrcAttrs; ++i) {
            names.push_back(d->persRsrcAttrs[i].pName);
            ptrs.push_back(&vals[i]);
          }
          o.rsrcTable->getFieldsByIndex(r, names.data(), ptrs.data(), d->numPersRsrcAttrs);
          RMVuChange c;
          c.kind = RMVuChange::kAdd;
          c.objId = o.def.id;
          for (unsigned i = 0; i < d->numPersRsrcAttrs; ++i) {
            rv.v.push_back(rm_attribute_value{static_cast<rm_attribute_id_t>(i), d->persRsrcAttrs[i].dataType, vals[i]});
            // The handle is needed outside the values too: writeAndCall keys the row and finds the
            // control point by c.handle.
            if (std::strcmp(d->persRsrcAttrs[i].pName, "ResourceHandle") == 0 && vals[i].ptr_rsrc_handle)
              c.handle = *vals[i].ptr_rsrc_handle;
          }
          c.values.assign(rv.v.data(), static_cast<unsigned>(rv.v.size()));
          cs.changes.push_back(std::move(c));
        }
      }
    } else if (!o.path.empty()) {
      RMVuChange c;
      c.kind = RMVuChange::kFile;
      c.objId = o.def.id;
      std::ifstream f(o.path, std::ios::binary);
      // A file that can't be opened is sent as absent, and committing the set removes the
      // receiver's copy.
      if (!f) c.fileAbsent = true;
      else c.file.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      cs.changes.push_back(std::move(c));
    }
  }
  *buf = to_malloc(rm_encode_change_set(cs), len);
}

}  // namespace norq_rmf2v
