/*
 * Serves one resource class: it keeps the attribute definitions, the class and resource tables and
 * the list of live resource objects, and answers requests through response objects. Writes are
 * checked against the definitions and then go to the version update object, if one is set, or
 * straight to the tables. While the class is bound, changes are pushed as messages through the
 * control point or stored in shared memory slots. A binding is known by its generation number, and
 * tags, slots and match sets last no longer than it. list_mu_ guards the resource list and the
 * tags, match_mu_ the match sets and undef_mu_ the handles already reported as undefined.
 */
#include "platform/norq_rmf2v/rm_rccp.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_selection.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "proto/rm_stream/notifications.h"

namespace norq_rmf2v {

using norq_rmf::RMPkgCommonError;

namespace {
// Releases the error when the scope ends, after the response that was given the bare pointer has
// returned. It must not be copied, since both copies would release the same error.
struct ErrorHolder {
  cu_error_t* e = nullptr;
  explicit ErrorHolder(cu_error_t* x) : e(x) {}
  ~ErrorHolder() { cu_rel_error_1(e); }
};

// The raw bytes of the handle, taken by length so that zero bytes inside do not cut the key short.
// Used for membership in the match sets and in the set of undefined handles.
std::string handle_key(const kz_resource_handle_t& h) {
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return a.header == b.header && a.location == b.location && a.id1 == b.id1 && a.id2 == b.id2 && a.id3 == b.id3 &&
         a.id4 == b.id4;
}

// The part after the last dot, which names the class directory in the tree: "a.b.Disk" gives
// "Disk", and a name without a dot stays as it is.
std::string short_name(const std::string& cls) {
  size_t dot = cls.rfind('.');
  return dot == std::string::npos ? cls : cls.substr(dot + 1);
}

// Values read from a table are the reader's to free when their type is a pointer. For other types
// the union holds a number, and freeing its bits as an address would corrupt the heap.
void free_read(kz_data_type_t type, kz_value_t v) {
  if (norq_rmf::rm_type_is_pointer(type)) std::free(v.ptr);
}

// The key value of row 0 of a class table.
bool row_zero_key(norq_rmf::RMTable* t, kz_data_type_t* type, kz_value_t* value, std::string* name) {
  // Gives false for a table without a primary key column or without rows. On true the caller owns
  // *value and must pass it to free_read().
  norq_rmf::RMTableMetadata* m = t->getMetadata(1);
  bool ok = false;
  for (unsigned i = 0; m && i < m->number_of_columns; ++i)
    if (m->column_definitions[i].qualifier == SR_PRIMARY_KEY) {
      *type = m->column_definitions[i].data_type;
      *name = m->column_definitions[i].name;
      ok = true;
    }
  // The name was copied into a std::string above, so it outlives the metadata released here.
  norq_rmf::RMTable::freeMetadata(m);
  if (!ok || t->getRowCount() == 0) return false;
  const char* n = name->c_str();
  kz_value_t* vp = value;
  t->getFieldsByIndex(0, &n, &vp, 1);
  return true;
}
}  // namespace

RMRccp::RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp)
    : name_(className ? className : ""), type_(type), rmcp_(rmcp) {
  // This constructor makes no tables and sets no definitions; both are left to whoever uses it.
  if (rmcp_) rmcp_->registerRccp(this);
}

RMRccp::RMRccp(const RMClassDef* def, RMRmcp* rmcp, int) : name_(def && def->className ? def->className : ""),
                                                            rmcp_(rmcp), def_(def) {
  // Definitions and tables come before the registration, so the control point never gets to know a
  // class that is half set up. If making the tables throws, nothing was registered.
  initDefaults();
  if (rmcp_) rmcp_->registerRccp(this);
}

// Without a class definition this does nothing. Without a control point or a tree the definitions
// are still set, but the class has no tables.
void RMRccp::initDefaults() {
  if (!def_) return;
  setAttributeDefs(def_->persClassAttrs, def_->numPersClassAttrs, def_->persRsrcAttrs, def_->numPersRsrcAttrs,
                   def_->dynClassAttrs, def_->numDynClassAttrs, def_->dynRsrcAttrs, def_->numDynRsrcAttrs);
  setActionDefs(def_->classActions, def_->numClassActions, def_->rsrcActions, def_->numRsrcActions);
  if (!rmcp_ || !rmcp_->getTree()) return;
  // Rows can be limited to this node only if the resources have a NodeIDs column of the type that
  // the filter compares with.
  bool has_node_ids = false;
  for (unsigned i = 0; i < n_pers_rsrc_; ++i)
    if (std::strcmp(pers_rsrc_[i].pName, "NodeIDs") == 0 && pers_rsrc_[i].dataType == KZ_UINT64) has_node_ids = true;
  makeTables({.nodeRows = has_node_ids});
}

// Needs a control point with a tree, and the attribute definitions must be set already, as the
// table columns are made from them. Returns null if the class has no persistent resource
// attributes, since only the class table is made then.
norq_rmf::RMCachedTable* RMRccp::makeTables(const TableSetup& setup) {
  norq_rmf::RMTree* tree = rmcp_->getTree();
  std::string base = "/ZEQ/" + short_name(name_);
  std::string filter;
  if (setup.nodeRows && std::strcmp(rmcp_->getClusterName(), "IW") != 0) {
    char buf[64];
    // Node id 0x1a gives "NodeIDs==0x000000000000001a", 27 characters at any node id, so the
    // buffer is large enough.
    std::snprintf(buf, sizeof buf, "NodeIDs==0x%016" PRIx64, rmcp_->getNodeId());
    filter = buf;
  }
  // Set before the first table is made: if a later step throws, closeTables() in the handler would
  // otherwise return at once and leave the class table open.
  own_tables_ = true;
  // Held mounted only while the tables are made; both the normal and the failing path unmount
  // once.
  tree->mountTree();
  try {
    class_table_ = norq_rmf::RMCreateClassTable(tree, (base + "/Class").c_str(), pers_class_, n_pers_class_, "Variety");
    if (n_pers_rsrc_) {
      own_rsrc_table_ = norq_rmf::RMCreateResourceTable(tree, (base + "/Resources").c_str(), pers_rsrc_, n_pers_rsrc_,
                                                        "ResourceHandle", filter.empty() ? nullptr : filter.c_str(),
                                                        setup.flag);
      if (setup.syncMode) own_rsrc_table_->setSyncMode(1);
      rsrc_table_ = own_rsrc_table_;
    }
  } catch (...) {
    tree->unmountTree();
    closeTables();
    throw;
  }
  tree->unmountTree();
  return own_rsrc_table_;
}

// May be called again at no cost, since own_tables_ is cleared at the end. Only tables made by
// makeTables() are closed.
void RMRccp::closeTables() {
  if (!own_tables_) return;
  // Each table goes back to the tree it came from: the control point's tree
  // may have been switched since.
  if (own_rsrc_table_) {
    // A class that keeps rows in the cache (sync mode) writes them in its
    // own destructor, where its log can say a failure; what is left here
    // failed there already and was reported. Nothing can answer a failure
    // at this point, and the table must still be closed.
    try {
      own_rsrc_table_->sync();
    } catch (...) {
    }
    own_rsrc_table_->getTree()->closeTable(own_rsrc_table_);
  }
  if (class_table_) class_table_->getTree()->closeTable(class_table_);
  // A table given through setResourceTable() belongs to someone else, so the pointer is left alone
  // unless it is our own table.
  if (rsrc_table_ == own_rsrc_table_) rsrc_table_ = nullptr;
  own_rsrc_table_ = nullptr;
  class_table_ = nullptr;
  own_tables_ = false;
}

// Deletes from a copy with list_mu_ released, so a resource can go through unlist(), which takes
// that lock and changes rcps_, while it is being deleted.
void RMRccp::deleteRcps() {
  std::vector<RMRcp*> left;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    left = rcps_;
  }
  for (RMRcp* r : left) delete r;
}

RMRccp::~RMRccp() {
  // Deregistered first, so the control point stops knowing the class before its parts go. The
  // resources are deleted before the tables are closed, because they may still use them.
  if (rmcp_) rmcp_->deregisterRccp(this);
  deleteRcps();
  closeTables();
  if (monitor_) monitor_->rccp_ = nullptr;
}

norq_rmf::RMTable* RMRccp::getClassTable() { return class_table_; }
norq_rmf::RMTable* RMRccp::getResourceTable() { return rsrc_table_; }
RMMonitor* RMRccp::getMonitor() { return monitor_; }

void RMRccp::setResourceTable(norq_rmf::RMTable* table) { rsrc_table_ = table; }
void RMRccp::setVerUpd(RMVerUpd* vu) { vu_ = vu; }

// Keeps the pointers and does not copy the arrays, so these must live as long as the class. A null
// array forces its count to 0, which is what keeps the lookups by id from indexing a null pointer.
void RMRccp::setAttributeDefs(const RMPersAttrDefs* persClass, unsigned nPersClass, const RMPersAttrDefs* persRsrc,
                              unsigned nPersRsrc, const RMDynAttrDefs* dynClass, unsigned nDynClass,
                              const RMDynAttrDefs* dynRsrc, unsigned nDynRsrc) {
  pers_class_ = persClass;
  n_pers_class_ = persClass ? nPersClass : 0;
  pers_rsrc_ = persRsrc;
  n_pers_rsrc_ = persRsrc ? nPersRsrc : 0;
  dyn_class_ = dynClass;
  n_dyn_class_ = dynClass ? nDynClass : 0;
  dyn_rsrc_ = dynRsrc;
  n_dyn_rsrc_ = dynRsrc ? nDynRsrc : 0;
}

void RMRccp::setActionDefs(const RMActionDefs* c, unsigned nc, const RMActionDefs* r, unsigned nr) {
  class_actions_ = c;
  n_class_actions_ = c ? nc : 0;
  rsrc_actions_ = r;
  n_rsrc_actions_ = r ? nr : 0;
}

// An attribute id is the index in its array: with 3 definitions the ids 0 to 2 are known, while -1
// and 3 give null.
const RMPersAttrDefs* RMRccp::persAttrDef(rm_attribute_id_t id, bool resource) const {
  unsigned n = resource ? n_pers_rsrc_ : n_pers_class_;
  if (id < 0 || static_cast<unsigned>(id) >= n) return nullptr;
  return (resource ? pers_rsrc_ : pers_class_) + id;
}

const RMDynAttrDefs* RMRccp::dynAttrDef(rm_attribute_id_t id, bool resource) const {
  unsigned n = resource ? n_dyn_rsrc_ : n_dyn_class_;
  if (id < 0 || static_cast<unsigned>(id) >= n) return nullptr;
  return (resource ? dyn_rsrc_ : dyn_class_) + id;
}

int RMRccp::checkClassAttr(rm_attribute_id_t id, bool dynamic) const {
  bool known = dynamic ? dynAttrDef(id, false) != nullptr : persAttrDef(id, false) != nullptr;
  return known ? 0 : RM_CERR_NO_ATTRIBUTE;
}

// 0 stands for an id not known yet. The control point is asked then, and only a successful answer
// is kept, so a failed lookup is tried again at the next call. setBound() also stores the id.
std::uint16_t RMRccp::getResourceClassId() {
  std::uint16_t id = class_id_.load();
  if (id == 0 && rmcp_ && rmcp_->getResourceClassId(name_.c_str(), &id) == 0) class_id_ = id;
  return id;
}

// Needs a control point; the class id is looked up first if it is still 0.
int RMRccp::makeResourceHandles(std::uint32_t nodeNumber, int fixed, unsigned count, kz_resource_handle_t* out) {
  return rmcp_->makeResourceHandles(getResourceClassId(), nodeNumber, fixed, count, out);
}

// Compares generations and not just a flag: a class bound in generation 3 stops counting as bound
// as soon as the control point is at 4, even before clearBound() has run. Generation 0 means not
// bound.
bool RMRccp::isBoundTo() const {
  std::uint64_t g = bound_gen_.load();
  return g != 0 && rmcp_ && g == rmcp_->generation();
}

// ---- the resource list

void RMRccp::addRcp(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(list_mu_);
  // A second add is ignored. Two entries for one resource would make deleteRcps() delete it twice,
  // and unlist() removes just one.
  if (rcp->listed_) return;
  rcps_.push_back(rcp);
  rcp->listed_ = true;
}

// Afterwards no lookup by handle, pointer or tag finds the resource, so no new reservation can be
// made through the class. Calling it for a resource that is not listed does no harm to the list.
void RMRccp::unlist(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(list_mu_);
  if (rcp->listed_) {
    for (auto it = rcps_.begin(); it != rcps_.end(); ++it)
      if (*it == rcp) {
        rcps_.erase(it);
        break;
      }
    rcp->listed_ = false;
  }
  // The index stays held until the daemon unbinds it.
  if (rcp->tag_gen_.load() && rcp->tag_index_ < tags_.size() && tags_[rcp->tag_index_].rcp == rcp)
    tags_[rcp->tag_index_].rcp = nullptr;
}

void RMRccp::removeRcp(RMRcp* rcp) { unlist(rcp); }

// The resource is not reserved, so the pointer is good for a test of presence. Code that goes on
// to work with the resource should use findAndReserveRcp().
RMRcp* RMRccp::findRcpByHandle(const kz_resource_handle_t* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(list_mu_);
  for (RMRcp* r : rcps_)
    if (same_handle(r->handle_, *handle)) return r;
  return nullptr;
}

// The count goes up under the same lock as the search, so the resource cannot be unlisted between
// being found and being reserved. The caller owes one unreserve().
RMRcp* RMRccp::findAndReserveRcp(const kz_resource_handle_t* handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(list_mu_);
  for (RMRcp* r : rcps_)
    if (same_handle(r->handle_, *handle)) {
      ++r->reserved_;
      return r;
    }
  return nullptr;
}

// Takes a pointer that may be out of date, as the monitor's can be. It is only compared with the
// listed addresses and not followed until one matches; null means the resource is gone and must
// not be touched.
RMRcp* RMRccp::reserveRcp(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(list_mu_);
  for (RMRcp* r : rcps_)
    if (r == rcp) {
      ++r->reserved_;
      return r;
    }
  return nullptr;
}

// Calls back for each resource listed at the start, until the callback returns 0. The third
// argument is 1 for the last one, and the result counts the visits, including the one that stopped
// the walk.
int RMRccp::enumerateRcps(int (*cb)(void*, RMRcp*, int), void* token) {
  std::vector<RMRcp*> snap;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    snap = rcps_;
    // All are reserved before the lock is released, so none goes away during the walk and the
    // callback is free to use methods that take list_mu_.
    for (RMRcp* r : snap) ++r->reserved_;
  }
  int visited = 0;
  for (size_t i = 0; i < snap.size(); ++i) {
    ++visited;
    if (!cb(token, snap[i], i + 1 == snap.size())) break;
  }
  // Covers the whole copy, also those not visited after an early stop, since each was reserved
  // above.
  for (RMRcp* r : snap) r->unreserve();
  return visited;
}

// Builds an object for each stored resource, once in the life of the class. A failed read of the
// handles also counts as that one time: it is traced and not tried again. One resource that cannot
// be built does not keep the others from loading.
void RMRccp::loadResources() {
  std::call_once(loaded_, [this] {
    if (!def_ || !rsrc_table_) return;
    std::vector<kz_resource_handle_t> handles;
    try {
      handles = rsrc_table_->getHandles(nullptr);
    } catch (const std::exception& e) {
      rm_trace(1, "%s: the stored resources cannot be read: %s", name_.c_str(), e.what());
      return;
    }
    for (auto& h : handles) {
      if (findRcpByHandle(&h)) continue;
      cu_error_t* err = nullptr;
      try {
        createRCP(&h, &err);
      } catch (const std::exception& e) {
        rm_trace(1, "%s: a stored resource cannot be built: %s", name_.c_str(), e.what());
      }
      // Set when createRCP() returned null instead of throwing, for example because the row went
      // away after the handles were read.
      cu_rel_error_1(err);
    }
  });
}

// Builds the object of a stored resource: reads the columns its constructor needs from the row and
// hands them to the other createRCP(). A missing table, handle or row gives null with an error in
// *err, while an exception of the table or the constructor passes through.
RMRcp* RMRccp::createRCP(const kz_resource_handle_t* handle, cu_error_t** err) {
  if (err) *err = nullptr;
  norq_rmf::RMTable* t = getResourceTable();
  if (!t || !handle) {
    if (err) *err = RMPkgCommonError(RM_CERR_NO_RESOURCE, "createRCP");
    return nullptr;
  }
  std::vector<rm_attribute_id_t> ids;
  // Picks the attributes that the definition marks as required for the object, and in any case
  // Variety and ResourceHandle where the class has them.
  for (unsigned i = 0; i < n_pers_rsrc_; ++i)
    if ((def_ && rm_attr_set_has(def_->reqdForRcp, static_cast<int>(i))) ||
        std::strcmp(pers_rsrc_[i].pName, "Variety") == 0 || std::strcmp(pers_rsrc_[i].pName, "ResourceHandle") == 0)
      ids.push_back(static_cast<rm_attribute_id_t>(i));
  std::vector<const char*> names;
  // Sized once here and not grown later, because ptrs holds addresses of its elements.
  std::vector<kz_value_t> vals(ids.size());
  std::vector<kz_value_t*> ptrs;
  for (size_t i = 0; i < ids.size(); ++i) {
    names.push_back(pers_rsrc_[ids[i]].pName);
    ptrs.push_back(&vals[i]);
  }
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  bool found;
  // With no columns to read there would be no test that the row exists, so the key itself is read
  // and thrown away.
  if (names.empty()) {
    const char* kn = "ResourceHandle";
    kz_value_t tmp{};
    kz_value_t* tp = &tmp;
    found = t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, &kn, &tp, 1);
    std::free(tmp.ptr);
  } else {
    found = t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), static_cast<unsigned>(names.size()));
  }
  if (!found) {
    if (err) *err = RMPkgCommonError(RM_CERR_NO_RESOURCE, "createRCP");
    return nullptr;
  }
  std::vector<rm_attribute_value> values;
  for (size_t i = 0; i < ids.size(); ++i) values.push_back(rm_attribute_value{ids[i], pers_rsrc_[ids[i]].dataType, vals[i]});
  RMRcp* r = nullptr;
  try {
    // The values are freed right after this call, whether it returns or throws. A resource must
    // therefore copy any string or other pointer value it wants to keep.
    r = createRCP(handle, values.data(), static_cast<unsigned>(values.size()));
  } catch (...) {
    for (auto& v : values) free_read(v.rm_data_type, v.rm_value);
    throw;
  }
  for (auto& v : values) free_read(v.rm_data_type, v.rm_value);
  return r;
}

RMRcp* RMRccp::createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values, unsigned count) {
  return new RMRcp(handle, this, values, count);
}

// Returns the resource that is listed already and builds one only if there is none, so binding
// twice gives the same object. A null handle ends in the error of createRCP().
RMRcp* RMRccp::bindRCP(const kz_resource_handle_t* handle, cu_error_t** err) {
  if (err) *err = nullptr;
  if (RMRcp* r = findRcpByHandle(handle)) return r;
  return createRCP(handle, err);
}

void RMRccp::unbindRCP(RMRcp* rcp) {
  if (!rcp) return;
  // The slots go back to shared memory before reset(), since the flags are what knows their
  // offsets.
  for (std::uint64_t off : rcp->flags_.takeAllSlots()) rmcp_->shm().free(off);
  rcp->flags_.reset();
}

// ---- binding

void RMRccp::setBound(std::uint64_t gen, std::uint16_t classId) {
  // A new generation makes the tags, slots and match sets of the old one worthless. Binding again
  // in the same generation keeps them.
  if (bound_gen_.load() != gen) forgetTags();
  class_id_ = classId;
  // Stored last: a thread that sees the class as bound through isBoundTo() then also finds the
  // class id of this binding.
  bound_gen_ = gen;
}

void RMRccp::clearBound() {
  // Cleared first, so that new pushes are turned away by isBoundTo() before their slots are given
  // back.
  bound_gen_ = 0;
  forgetTags();
}

// Drops everything that belonged to one binding: tags, shared memory slots of the resources and of
// the class, reported handles and match sets. The three locks are taken one after another and not
// nested, so no lock order arises here.
void RMRccp::forgetTags() {
  std::vector<RMRcp*> all;
  {
    std::lock_guard<std::mutex> lock(list_mu_);
    for (const TagSlot& t : tags_)
      if (t.rcp) t.rcp->clearTag();
    tags_.clear();
    all = rcps_;
  }
  for (RMRcp* r : all) {
    for (std::uint64_t off : r->flags_.takeAllSlots()) rmcp_->shm().free(off);
    r->flags_.reset();
  }
  for (std::uint64_t off : flags_.takeAllSlots()) rmcp_->shm().free(off);
  flags_.reset();
  {
    std::lock_guard<std::mutex> lock(undef_mu_);
    // A handle is reported as undefined once per binding, so the next binding starts with an empty
    // set.
    undefined_reported_.clear();
  }
  std::lock_guard<std::mutex> lock(match_mu_);
  match_sets_.clear();
}

// Gives the resource's tag in this generation, making one if needed. Calling it again in the same
// generation returns the same index.
std::uint32_t RMRccp::tagFor(RMRcp* rcp, std::uint64_t gen) {
  std::lock_guard<std::mutex> lock(list_mu_);
  // All three tests are needed: an index from an earlier generation may belong to another resource
  // by now, or lie past the end of the cleared list.
  if (rcp->tag_gen_.load() == gen && rcp->tag_index_ < tags_.size() && tags_[rcp->tag_index_].rcp == rcp)
    return rcp->tag_index_;
  // Takes the lowest index not held: with 0 and 2 held and 1 free it is 1, with 0 to 2 held the
  // list grows and it is 3. An index whose resource was unlisted still counts as held.
  std::uint32_t i = 0;
  while (i < tags_.size() && tags_[i].held) ++i;
  if (i == tags_.size()) tags_.emplace_back();
  tags_[i] = TagSlot{rcp, true};
  rcp->setTag(gen, i);
  return i;
}

// Null if the index is unknown, if the resource has been unlisted or if its tag is from another
// generation. Otherwise the caller must call unreserve() when done.
RMRcp* RMRccp::reserveByTag(std::uint32_t index, std::uint64_t gen) {
  std::lock_guard<std::mutex> lock(list_mu_);
  if (index >= tags_.size()) return nullptr;
  RMRcp* r = tags_[index].rcp;
  if (!r || r->tag_gen_.load() != gen) return nullptr;
  ++r->reserved_;
  return r;
}

void RMRccp::releaseTag(std::uint32_t index, std::uint64_t gen) {
  std::lock_guard<std::mutex> lock(list_mu_);
  // A release that arrives late from an older binding is ignored, because the index may have been
  // given out again since.
  if (index >= tags_.size() || !tags_[index].held || bound_gen_.load() != gen) return;
  if (RMRcp* r = tags_[index].rcp) {
    if (r->tag_gen_.load() != gen) return;
    r->clearTag();
  }
  // The slot is emptied but not erased, since erasing would shift the indexes of the others. It is
  // freed also when its resource was unlisted before.
  tags_[index] = TagSlot{};
}

// ---- enumeration and validation

void RMRccp::enumerateResources(RMEnumResourcesResponse* rsp) {
  norq_rmf::RMTable* t = getResourceTable();
  try {
    // The table comes first, as it also has stored resources without an object. The live list is
    // used only by a class without a resource table.
    if (t) {
      for (auto& h : t->getHandles(nullptr)) rsp->EnumerateResourcesResponse(&h);
    } else {
      std::vector<kz_resource_handle_t> hs;
      {
        // Handles are copied under the lock and sent after it, so a slow response does not hold up
        // the resource list.
        std::lock_guard<std::mutex> lock(list_mu_);
        for (RMRcp* r : rcps_) hs.push_back(r->handle_);
      }
      for (auto& h : hs) rsp->EnumerateResourcesResponse(&h);
    }
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    // Completes the response together with the error, hence the return: ResponseComplete() must
    // not follow.
    rsp->ResponseCompleteError(h.e);
    return;
  }
  rsp->ResponseComplete();
}

// Gives the handles of the rows that the selection matches, after rewriting it for this node.
// Throws if there is no resource table or the selection cannot be evaluated; the callers turn that
// into an error response.
std::vector<kz_resource_handle_t> RMRccp::evaluate(const std::string& selection) {
  norq_rmf::RMTable* t = getResourceTable();
  if (!t) throw norq_rmf::RMCommonError("RMRccp::evaluate", __LINE__, __FILE__, RM_CERR_NOT_SUPPORTED);
  std::string sel = rm_rewrite_selection(selection, rmcp_->getNodeNumber());
  return t->getHandles(sel.c_str());
}

void RMRccp::enumerateSelectResources(RMEnumResourcesResponse* rsp, char* select) {
  std::vector<kz_resource_handle_t> hs;
  try {
    // Evaluated in full before the first response, so a bad selection yields just the error and
    // not part of a list.
    hs = evaluate(select ? select : "");
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    rsp->ResponseCompleteError(h.e);
    return;
  }
  for (auto& h : hs) rsp->EnumerateResourcesResponse(&h);
  rsp->ResponseComplete();
}

// Asks the live objects and not the table: a stored resource for which no object was built is
// answered as missing. One error object serves all missing handles.
void RMRccp::validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                     unsigned count) {
  ErrorHolder none(RMPkgCommonError(RM_CERR_NO_RESOURCE, "validateResourceHandles"));
  for (unsigned i = 0; i < count; ++i)
    rsp->ValidateResourceHandlesResponse(&handles[i], findRcpByHandle(&handles[i]) ? nullptr : none.e);
  rsp->ResponseComplete();
}

// ---- define and undefine

void RMRccp::validateDefineParms(rm_attribute_value*, unsigned, cu_error_t** error) {
  // The default accepts everything. An error put here stops defineResource() before anything is
  // written, is sent as its answer and is released there.
  if (error) *error = nullptr;
}

// Checks the values against the definitions, asks validateDefineParms(), makes a handle, stores
// the row and, without a version update object, builds the resource object. The match sets are
// looked at only once the row is stored, because they query the table. Every failure is answered
// with a null handle.
void RMRccp::defineResource(RMDefineResourceResponse* rsp, kz_structured_data_t* options, rm_attribute_value* values,
                            unsigned count) {
  if (!n_pers_rsrc_ || !getResourceTable()) {
    ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_SUPPORTED, "defineResource"));
    rsp->DefineResourceResponse(nullptr, h.e);
    return;
  }
  // Indexed by attribute id. It serves to find duplicates now, missing required attributes next,
  // and later whether NodeIDs has to be filled in.
  std::vector<bool> given(n_pers_rsrc_, false);
  int err = 0;
  // Stops at the first bad value. An id given twice is refused: for ids 2, 5, 2 the third value
  // ends with RM_CERR_BAD_VALUE.
  for (unsigned i = 0; i < count && !err; ++i) {
    const RMPersAttrDefs* d = persAttrDef(values[i].rm_attribute_id, true);
    int id = values[i].rm_attribute_id;
    if (!d) err = RM_CERR_NO_ATTRIBUTE;
    else if (d->dataType != values[i].rm_data_type) err = RM_CERR_WRONG_TYPE;
    else if ((def_ && rm_attr_set_has(def_->invalidForDefine, id)) || (d->properties & RM_PATTR_INVAL_FOR_DEFINE))
      err = RM_CERR_INVALID_FOR_DEFINE;
    else if (given[static_cast<unsigned>(id)]) err = RM_CERR_BAD_VALUE;
    else given[static_cast<unsigned>(id)] = true;
  }
  // An attribute is required if either the class definition's set or its own property bit says so.
  for (unsigned i = 0; i < n_pers_rsrc_ && !err; ++i)
    if (!given[i] && ((def_ && rm_attr_set_has(def_->reqdForDefine, static_cast<int>(i))) ||
                      (pers_rsrc_[i].properties & RM_PATTR_REQD_FOR_DEFINE)))
      err = RM_CERR_REQUIRED_MISSING;
  if (err) {
    ErrorHolder h(RMPkgCommonError(err, "defineResource"));
    rsp->DefineResourceResponse(nullptr, h.e);
    return;
  }
  cu_error_t* hook = nullptr;
  validateDefineParms(values, count, &hook);
  if (hook) {
    rsp->DefineResourceResponse(nullptr, hook);
    cu_rel_error_1(hook);
    return;
  }
  kz_resource_handle_t h{};
  try {
    if (makeResourceHandles(rmcp_->getNodeNumber(), 1, 1, &h) != 0)
      throw norq_rmf::RMCommonError("defineResource", __LINE__, __FILE__, RM_CERR_INTERNAL);
    // The row: the handle, what was given, and what the framework fills in.
    norq_rmf::RMValueList row;
    for (unsigned i = 0; i < n_pers_rsrc_; ++i) {
      kz_value_t v{};
      if (std::strcmp(pers_rsrc_[i].pName, "ResourceHandle") == 0 && pers_rsrc_[i].dataType == KZ_RSRC_HANDLE_PTR) {
        // Points at the local handle, which lives until after the row has been stored and the
        // object built.
        v.ptr_rsrc_handle = &h;
        row.add(static_cast<rm_attribute_id_t>(i), KZ_RSRC_HANDLE_PTR, v);
      } else if (!given[i] && std::strcmp(pers_rsrc_[i].pName, "NodeIDs") == 0 &&
                 pers_rsrc_[i].dataType == KZ_UINT64) {
        // Filled in with this node's id unless the caller gave one, so that the new row passes the
        // NodeIDs filter made in makeTables().
        v.val_uint64 = rmcp_->getNodeId();
        row.add(static_cast<rm_attribute_id_t>(i), KZ_UINT64, v);
      }
    }
    for (unsigned i = 0; i < count; ++i) row.add(values[i].rm_attribute_id, values[i].rm_data_type, values[i].rm_value);
    // With a version update object the row goes through it, and this method builds no resource
    // object itself.
    if (vu_) {
      vu_->addResource(vu_->getObjectId(RM_VU_OBJ_CLASS, name_.c_str()), &h, row.data(), row.size(), options);
      vu_->applyUpdates(nullptr, 0);
    } else {
      std::vector<const char*> names;
      std::vector<const kz_value_t*> ptrs;
      for (unsigned i = 0; i < row.size(); ++i) {
        names.push_back(pers_rsrc_[row.data()[i].rm_attribute_id].pName);
        ptrs.push_back(&row.data()[i].rm_value);
      }
      getResourceTable()->addRow(names.data(), ptrs.data(), nullptr, static_cast<unsigned>(names.size()));
      // Storing the row may already have led to an object with this handle; a second one for the
      // same resource must not be made.
      if (!findRcpByHandle(&h)) {
        std::vector<rm_attribute_value> rcpv;
        for (unsigned i = 0; i < row.size(); ++i) {
          int id = row.data()[i].rm_attribute_id;
          if ((def_ && rm_attr_set_has(def_->reqdForRcp, id)) || std::strcmp(pers_rsrc_[id].pName, "Variety") == 0)
            rcpv.push_back(row.data()[i]);
        }
        createRCP(&h, rcpv.data(), static_cast<unsigned>(rcpv.size()));
      }
    }
  } catch (const std::exception& e) {
    ErrorHolder eh(norq_rmf::RMMapExceptionToError(e));
    rsp->DefineResourceResponse(nullptr, eh.e);
    return;
  }
  // 1 says the resource is new, so each match set that selects it gets it as a new member.
  reevaluateMatchSets(&h, 1);
  rsp->DefineResourceResponse(&h, nullptr);
}

// Handles are dealt with one by one, each with its own answer, so an unknown one or a failed
// delete does not stop the rest.
void RMRccp::undefineResources(RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                               kz_resource_handle_t* handles, unsigned count) {
  ErrorHolder none(RMPkgCommonError(RM_CERR_NO_RESOURCE, "undefineResources"));
  for (unsigned i = 0; i < count; ++i) {
    // Keeps the object alive while its row is deleted, even if another thread wants it gone.
    RMRcp* r = findAndReserveRcp(&handles[i]);
    if (!r) {
      rsp->UndefineResourcesResponse(&handles[i], none.e);
      continue;
    }
    try {
      if (vu_) {
        vu_->delResource(vu_->getObjectId(RM_VU_OBJ_CLASS, name_.c_str()), &handles[i], options);
        vu_->applyUpdates(nullptr, 0);
      } else if (getResourceTable()) {
        getResourceTable()->deleteRowByHandle(handles[i]);
      }
    } catch (const std::exception& e) {
      r->unreserve();
      ErrorHolder eh(norq_rmf::RMMapExceptionToError(e));
      rsp->UndefineResourcesResponse(&handles[i], eh.e);
      continue;
    }
    // Without a version update object the follow-up is done here: report the handle, take it out
    // of the match sets, then delete the object.
    if (!vu_) {
      notifyResourcesUndefined(&handles[i], 1);
      reevaluateMatchSets(&handles[i], 0);
      // Our own reservation goes first, since a reserved resource is not deleted until it is
      // released.
      r->unreserve();
      r->deleteRcp();
    } else {
      r->unreserve();
    }
    rsp->UndefineResourcesResponse(&handles[i], nullptr);
  }
  rsp->ResponseComplete();
}

void RMRccp::refreshConfig(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---- class attributes

void RMRccp::readPersFromTable(RMRcp* rcp, const rm_attribute_id_t* ids, unsigned count,
                               std::vector<rm_attribute_value>* out, std::vector<size_t>* read) {
  bool resource = rcp != nullptr;
  norq_rmf::RMTable* t = resource ? getResourceTable() : getClassTable();
  std::vector<const char*> names;
  std::vector<size_t> slots;
  for (unsigned i = 0; i < count; ++i) {
    const RMPersAttrDefs* d = persAttrDef(ids[i], resource);
    if (!d) continue;
    rm_attribute_value v{ids[i], d->dataType, {}};
    // Taken from the object, so no table is needed for it. The entry points into the resource and
    // must not be freed, which is why it is left out of *read.
    if (resource && d->dataType == KZ_RSRC_HANDLE_PTR && std::strcmp(d->pName, "ResourceHandle") == 0) {
      v.rm_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp->getResourceHandle());
      out->push_back(v);
      continue;
    }
    names.push_back(d->pName);
    // The position is noted before the push, so it is the index the entry is about to get.
    slots.push_back(out->size());
    out->push_back(v);
  }
  // Nothing to read, so a request for the handle alone works even without a table.
  if (names.empty()) return;
  if (!t) throw norq_rmf::RMCommonError("reportPersAttributeValues", __LINE__, __FILE__, RM_CERR_NO_ATTRIBUTE);
  std::vector<kz_value_t> vals(names.size());
  std::vector<kz_value_t*> ptrs;
  for (auto& v : vals) ptrs.push_back(&v);
  bool found = true;
  if (resource) {
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp->getResourceHandle());
    found = t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), static_cast<unsigned>(names.size()));
  } else {
    // The class attributes are in row 0 of the class table.
    t->getFieldsByIndex(0, names.data(), ptrs.data(), static_cast<unsigned>(names.size()));
  }
  if (!found) throw norq_rmf::RMCommonError("reportPersAttributeValues", __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
  for (size_t i = 0; i < slots.size(); ++i) (*out)[slots[i]].rm_value = vals[i];
  *read = std::move(slots);
}

// Sends all values in one response, or without a response pushes them as a change notification of
// the resource or the class.
void RMRccp::reportPersFromTable(RMRcp* rcp, rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  bool resource = rcp != nullptr;
  std::vector<rm_attribute_value> out;
  std::vector<size_t> slots;
  readPersFromTable(rcp, ids, count, &out, &slots);
  if (!out.empty()) {
    if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
    else if (resource) rcp->notifyPersistentResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
    else notifyPersistentClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
  }
  // Only now, since the response and the notification were given the values by pointer.
  for (size_t i : slots) free_read(out[i].rm_data_type, out[i].rm_value);
}

// Answers with one response per requested entry, in the order asked and with repeats, but reads
// each attribute once: ids 4, 7, 4 lead to a read of 4 and 7 and three answers. Needs a response,
// and gives none for an unknown id.
void RMRccp::reportEachFromTable(RMRcp* rcp, const rm_attribute_id_t* ids, unsigned count,
                                 RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_id_t> distinct;
  for (unsigned i = 0; i < count; ++i)
    if (std::find(distinct.begin(), distinct.end(), ids[i]) == distinct.end()) distinct.push_back(ids[i]);
  std::vector<rm_attribute_value> out;
  std::vector<size_t> slots;
  readPersFromTable(rcp, distinct.data(), static_cast<unsigned>(distinct.size()), &out, &slots);
  for (unsigned i = 0; i < count; ++i)
    for (rm_attribute_value& v : out)
      if (v.rm_attribute_id == ids[i]) {
        rsp->AttributeValueResponse(&v, 1);
        break;
      }
  for (size_t i : slots) free_read(out[i].rm_data_type, out[i].rm_value);
}

// Writes to a resource, or to the class if rcp is null, and reports failure by throwing. The ids
// must have been checked before, as the definition of each is used here without a test for null.
void RMRccp::writeAttributes(RMRcp* rcp, const rm_attribute_value* values, unsigned count) {
  bool resource = rcp != nullptr;
  if (vu_) {
    std::uint32_t obj = vu_->getObjectId(RM_VU_OBJ_CLASS, name_.c_str());
    if (resource) vu_->chgResource(obj, rcp->getResourceHandle(), values, count, nullptr);
    else vu_->chgClass(obj, values, count, nullptr);
    vu_->applyUpdates(nullptr, 0);
    return;
  }
  norq_rmf::RMTable* t = resource ? getResourceTable() : getClassTable();
  if (!t) throw norq_rmf::RMCommonError("writeAttributes", __LINE__, __FILE__, RM_CERR_NOT_SETTABLE);
  std::vector<const char*> names;
  std::vector<const kz_value_t*> ptrs;
  for (unsigned i = 0; i < count; ++i) {
    names.push_back(persAttrDef(values[i].rm_attribute_id, resource)->pName);
    ptrs.push_back(&values[i].rm_value);
  }
  if (resource) {
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp->getResourceHandle());
    if (!t->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(), count))
      throw norq_rmf::RMCommonError("writeAttributes", __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
  } else {
    // A class row is written by key, so the key of row 0 has to be read first; its type depends on
    // the table.
    kz_data_type_t kt = KZ_UINT32;
    kz_value_t kv{};
    std::string kn;
    if (!row_zero_key(t, &kt, &kv, &kn))
      throw norq_rmf::RMCommonError("writeAttributes", __LINE__, __FILE__, RM_CERR_INTERNAL);
    bool ok = t->setFieldsByKey(kv, kt, names.data(), ptrs.data(), count);
    // Freed before the result is looked at, so a failed write releases the key as well.
    free_read(kt, kv);
    if (!ok) throw norq_rmf::RMCommonError("writeAttributes", __LINE__, __FILE__, RM_CERR_INTERNAL);
  }
}

// Unknown ids get their error at once, the rest is read together and repeats are answered once.
// For ids 1, 99, 1 with 99 unknown this gives one error and one value. If the table read fails,
// every accepted id gets that error.
void RMRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (int e = checkClassAttr(ids[i], false)) {
      ErrorHolder h(RMPkgCommonError(e, "getClassAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], h.e);
    } else if (seen.insert(ids[i]).second) {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) reportPersFromTable(nullptr, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void RMRccp::validateSetClassParms(rm_attribute_value*, cu_error_t** errors, unsigned count) {
  // Accepts all values. Errors go in at the index of their value, and setClassAttributeValues()
  // releases them.
  for (unsigned i = 0; i < count; ++i) errors[i] = nullptr;
}

// All or nothing: one bad value keeps every value from being written. With a good A and a
// read-only B, B is answered with RM_CERR_NOT_SETTABLE, A with RM_CERR_NOT_PROCESSED, and the
// table stays as it was.
void RMRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::vector<cu_error_t*> errs(count, nullptr);
  bool failed = false;
  for (unsigned i = 0; i < count; ++i) {
    const RMPersAttrDefs* d = persAttrDef(values[i].rm_attribute_id, false);
    int e = d ? 0 : RM_CERR_NO_ATTRIBUTE;
    if (!e && (d->properties & RM_PATTR_READ_ONLY)) e = RM_CERR_NOT_SETTABLE;
    if (!e && d->dataType != values[i].rm_data_type) e = RM_CERR_WRONG_TYPE;
    if (e) {
      errs[i] = RMPkgCommonError(e, "setClassAttributeValues");
      failed = true;
    }
  }
  if (!failed) {
    // Asked only when the checks above found nothing, since it would overwrite their errors in the
    // same array.
    validateSetClassParms(values, errs.data(), count);
    for (auto* e : errs) failed |= e != nullptr;
  }
  if (!failed) {
    try {
      writeAttributes(nullptr, values, count);
    } catch (const std::exception& ex) {
      cu_error_t* e = norq_rmf::RMMapExceptionToError(ex);
      // One copy per value, because every entry of errs is released on its own below.
      for (unsigned i = 0; i < count; ++i) errs[i] = norq_base::cu_copy_error(e);
      cu_rel_error_1(e);
      failed = true;
    }
  }
  // The answer for values that were fine themselves but were not written because of another one.
  // Null after success, which makes each answer below a success.
  ErrorHolder np(failed ? RMPkgCommonError(RM_CERR_NOT_PROCESSED, "setClassAttributeValues") : nullptr);
  for (unsigned i = 0; i < count; ++i) rsp->AttributeIdResponse(values[i].rm_attribute_id, errs[i] ? errs[i] : np.e);
  for (auto* e : errs) cu_rel_error_1(e);
  if (!failed) {
    // Only attributes with notification turned on are pushed, and only after a write that
    // succeeded.
    std::vector<rm_attribute_value> notify;
    for (unsigned i = 0; i < count; ++i)
      if (testNotificationFlag(values[i].rm_attribute_id)) notify.push_back(values[i]);
    if (!notify.empty()) notifyPersistentClassAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  }
  rsp->ResponseComplete();
}

void RMRccp::invokeClassAction(RMActionResponse* rsp, int actionId, kz_structured_data_t*) {
  // Knows no action at all, so every action id is refused here.
  ErrorHolder h(RMPkgCommonError(RM_CERR_NO_ACTION, "invokeClassAction"));
  rsp->ActionErrorResponse(actionId, h.e);
  rsp->ResponseComplete();
}

void RMRccp::enablePersClassAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  RMAttrNotify(this).enable(rsp, ids, count);
}

void RMRccp::disablePersClassAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  RMAttrNotify(this).disable(rsp, ids, count);
}

void RMRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  // Narrows the request to what RMAttrNotify lets through; with nothing left, nothing is read or
  // sent.
  std::vector<rm_attribute_id_t> list = RMAttrNotify(this).notifiedOf(ids, count);
  if (!list.empty()) reportPersFromTable(nullptr, list.data(), static_cast<unsigned>(list.size()), rsp);
}

void RMRccp::startMonitoringClassAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries, unsigned count) {
  RMAttrNotify(this).start(rsp, entries, count);
}

void RMRccp::startMonitoring(rm_attribute_id_t, int) {}

void RMRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  RMAttrNotify(this).stop(rsp, ids, count);
}

void RMRccp::stopMonitoring(rm_attribute_id_t) {}

// Can supply only quantum attributes, as the class has no values for others. Unknown, repeated and
// unmonitored ids are skipped silently; a monitored one of another kind gets an error if there is
// a response and is dropped if there is none.
void RMRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    const RMDynAttrDefs* d = dynAttrDef(ids[i], false);
    if (!d || !seen.insert(ids[i]).second || !testMonitoringFlag(ids[i])) continue;
    if (d->varType == TAV_QUANTUM) {
      // A quantum carries no value of its own: 1 in the defined type.
      rm_attribute_value v{ids[i], d->dataType, {}};
      // A 32 bit type is set through the 32 bit member: a 1 stored as 64 bits would read as 0
      // there on a big endian machine.
      if (d->dataType == KZ_INT32 || d->dataType == KZ_UINT32) v.rm_value.val_uint32 = 1;
      else v.rm_value.val_uint64 = 1;
      out.push_back(v);
    } else if (rsp) {
      ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_MONITORED, "reportDynAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], h.e);
    }
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

// ---- match sets

void RMRccp::startMonitoringMatchSet(RMEnumResourcesResponse* rsp, char* selection, std::uint64_t matchSetId,
                                     std::uint32_t) {
  std::vector<kz_resource_handle_t> hs;
  try {
    // Done before match_mu_ is taken, so the table query does not block other users of the match
    // sets.
    hs = evaluate(selection ? selection : "");
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    rsp->ResponseCompleteError(h.e);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(match_mu_);
    MatchSet* m = nullptr;
    for (auto& s : match_sets_)
      if (s.id == matchSetId) m = &s;
    // The limit holds for new ids only. A known id may be started again when the list is full, and
    // its selection and members are replaced.
    if (!m && match_sets_.size() >= kMaxMatchSets) {
      ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_SUPPORTED, "startMonitoringMatchSet"));
      rsp->ResponseCompleteError(h.e);
      return;
    }
    if (!m) {
      match_sets_.push_back(MatchSet{matchSetId, selection ? selection : "", {}});
      m = &match_sets_.back();
    }
    m->selection = selection ? selection : "";
    m->members.clear();
    for (auto& h : hs) m->members.insert(handle_key(h));
  }
  for (auto& h : hs) rsp->EnumerateResourcesResponse(&h);
  rsp->ResponseComplete();
}

void RMRccp::stopMonitoringMatchSet(RMSimpleResponse* rsp, std::uint64_t matchSetId) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(match_mu_);
    for (auto it = match_sets_.begin(); it != match_sets_.end(); ++it)
      if (it->id == matchSetId) {
        match_sets_.erase(it);
        found = true;
        break;
      }
  }
  if (found) {
    rsp->SimpleResponse(nullptr);
  } else {
    ErrorHolder h(RMPkgCommonError(RM_CERR_NOT_MONITORED, "stopMonitoringMatchSet"));
    rsp->SimpleResponse(h.e);
  }
}

// Brings the match sets up to date after one resource was removed (why 0), added (1) or changed
// (2), and sends all resulting changes in one message.
void RMRccp::reevaluateMatchSets(const kz_resource_handle_t* handle, int why) {
  if (!handle) return;
  std::vector<std::pair<std::uint64_t, std::string>> sets;
  {
    std::lock_guard<std::mutex> lock(match_mu_);
    // A copy, so that the queries below run without the lock.
    for (auto& s : match_sets_) sets.emplace_back(s.id, s.selection);
  }
  if (sets.empty()) return;
  std::string key = handle_key(*handle);
  std::vector<rmp::MatchSetEntry> changes;
  for (auto& [id, sel] : sets) {
    bool matches = false;
    // A removed resource is not queried: its row is gone, and the old membership alone decides.
    if (why != 0) {
      try {
        std::string s = rm_rewrite_selection(sel, rmcp_->getNodeNumber());
        std::string kn = getResourceTable()->getKeyName();
        // Limits the selection to this one resource. "Size > 5" with the key ResourceHandle
        // becomes "(Size > 5) && ResourceHandle == $MatchRH"; the parentheses keep a compound
        // selection together as one operand.
        std::string full = s.empty() ? kn + " == $MatchRH" : "(" + s + ") && " + kn + " == $MatchRH";
        kz_value_t v{};
        v.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
        sr_binding_t b{"MatchRH", KZ_RSRC_HANDLE_PTR, v};
        norq_rmf::RMTable* r = getResourceTable()->select(nullptr, 0, full.c_str(), &b, 1);
        matches = r->getRowCount() > 0;
        getResourceTable()->getTree()->closeTable(r);
      } catch (const std::exception&) {
        // A failed query counts as no match, so after a change a former member is reported as
        // having left.
        matches = false;
      }
    }
    // The set is looked up again by id, since it may have been stopped while the query ran; then
    // nothing is recorded for it.
    std::lock_guard<std::mutex> lock(match_mu_);
    for (auto& s : match_sets_) {
      if (s.id != id) continue;
      bool was = s.members.count(key) != 0;
      // 0xFF means no change to report. The others are 0 for a member removed, 1 for a new
      // resource that matches, 2 for one that begins to match and 3 for one that stops. A changed
      // resource that matched before and still does stays at 0xFF.
      std::uint32_t kind = 0xFF;
      if (why == 0 && was) kind = 0;
      else if (why == 1 && matches) kind = 1;
      else if (why == 2 && matches && !was) kind = 2;
      else if (why == 2 && !matches && was) kind = 3;
      if (kind == 0xFF) continue;
      if (kind == 0 || kind == 3) s.members.erase(key);
      else s.members.insert(key);
      // The 64 bit id travels as its low and high half: 0x500000007 becomes 7 and 5.
      changes.push_back(rmp::MatchSetEntry{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), kind});
    }
  }
  // The members have been updated by now even if the class is not bound; just the message is left
  // out.
  if (changes.empty() || !isBoundTo()) return;
  rmcp_->sendMessage(bound_gen_.load(), rmp::make_match_set_change(getResourceClassId(), *handle, changes));
}

// ---- the rest of the slots

void RMRccp::connectionChanged(rm_conn_changed) {}
// This and the other ACL slots answer with no error and keep nothing, so that the requester gets
// its completion.
void RMRccp::getClassACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void RMRccp::setClassACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void RMRccp::getNewResourceACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
void RMRccp::setNewResourceACL(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }
std::uint64_t RMRccp::getTargetNodeId(RMClassOps) { return 0; }
void RMRccp::newResourceApplied(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                                kz_structured_data_t*) {}
void RMRccp::newResourceCommitted(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                                  kz_structured_data_t*) {}
void RMRccp::newResourceAborted(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                                kz_structured_data_t*) {}
void RMRccp::delResourceApplied(const kz_resource_handle_t*, kz_structured_data_t*) {}
void RMRccp::delResourceCommitted(const kz_resource_handle_t*, kz_structured_data_t*) {}
void RMRccp::delResourceAborted(const kz_resource_handle_t*, kz_structured_data_t*) {}
void RMRccp::chgClassApplied(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}
void RMRccp::chgClassCommitted(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}
void RMRccp::chgClassAborted(const rm_attribute_value*, unsigned, kz_structured_data_t*) {}
void RMRccp::coordinatorElected(RMSimpleResponse* rsp) { rsp->SimpleResponse(nullptr); }

// ---- pushes

namespace {
// Turns attribute values into message entries. A value whose type differs from the definition is
// left out, while an id without a definition goes through with the type it came with.
std::vector<rmp::AttrValueIn> class_values(RMRccp* c, bool dynamic, const rm_attribute_value* values,
                                           unsigned count) {
  std::vector<rmp::AttrValueIn> out;
  for (unsigned i = 0; i < count; ++i) {
    kz_data_type_t want = KZ_UNKNOWN;
    if (dynamic) {
      if (auto* d = c->dynAttrDef(values[i].rm_attribute_id, false)) want = d->dataType;
    } else if (auto* d = c->persAttrDef(values[i].rm_attribute_id, false)) {
      want = d->dataType;
    }
    if (want != KZ_UNKNOWN && want != values[i].rm_data_type) continue;
    out.push_back(rmp::AttrValueIn{values[i].rm_attribute_id, static_cast<std::uint32_t>(values[i].rm_data_type),
                                   values[i].rm_value});
  }
  return out;
}
}  // namespace

void RMRccp::notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned count) {
  // Without a binding the change is dropped and not kept for later.
  if (!isBoundTo() || !count) return;
  auto v = class_values(this, false, values, count);
  if (!v.empty())
    rmcp_->sendMessage(bound_gen_.load(),
                       rmp::make_attrs_modified(rmp::kNotPattrModified, rmp::kTargetClass, getResourceClassId(), v));
}

// An attribute that has a shared memory slot is written there and causes no message; the others
// are sent together in one.
void RMRccp::notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned count) {
  if (!isBoundTo() || !count) return;
  std::vector<rm_attribute_value> rest;
  for (unsigned i = 0; i < count; ++i) {
    std::uint32_t type = 0;
    std::uint64_t off = flags_.slot(values[i].rm_attribute_id, &type);
    // A slot of another type is not used, since its reader would take the bits for something else.
    // The value goes the message way, where class_values() checks its type.
    if (off && type == static_cast<std::uint32_t>(values[i].rm_data_type)) {
      // A 32 bit value is read through its own member, which leaves the upper half of bits 0
      // instead of whatever the union holds there. A float is passed as its bit pattern.
      std::uint64_t bits = type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32 ? values[i].rm_value.val_uint32
                                                                                      : values[i].rm_value.val_uint64;
      rmcp_->shm().store(off, type, bits);
    } else {
      rest.push_back(values[i]);
    }
  }
  auto v = class_values(this, true, rest.data(), static_cast<unsigned>(rest.size()));
  if (!v.empty())
    rmcp_->sendMessage(bound_gen_.load(),
                       rmp::make_attrs_modified(rmp::kNotDattrModified, rmp::kTargetClass, getResourceClassId(), v));
}

// Reports each handle at most once per binding, however often it is called; forgetTags() clears
// the memory of it. The lock covers only the filtering, not the sending.
void RMRccp::notifyResourcesUndefined(const kz_resource_handle_t* handles, unsigned count) {
  if (!isBoundTo() || !handles) return;
  std::vector<kz_resource_handle_t> todo;
  {
    std::lock_guard<std::mutex> lock(undef_mu_);
    for (unsigned i = 0; i < count; ++i)
      if (undefined_reported_.insert(handle_key(handles[i])).second) todo.push_back(handles[i]);
  }
  // At most 256 handles go in one message: 600 are sent as 256, 256 and 88.
  for (size_t at = 0; at < todo.size(); at += 256) {
    std::vector<kz_resource_handle_t> part(todo.begin() + static_cast<long>(at),
                                           todo.begin() + static_cast<long>(std::min(todo.size(), at + 256)));
    rmcp_->sendMessage(bound_gen_.load(), rmp::make_rsrcs_undefined(getResourceClassId(), part));
  }
}

void RMRccp::notifyResourceMoved(const kz_resource_handle_t* handle, std::uint64_t nodeId) {
  // Node 0 and this node itself are no move, so no message is sent for them.
  if (!isBoundTo() || !handle || nodeId == 0 || nodeId == rmcp_->getNodeId()) return;
  rmcp_->sendMessage(bound_gen_.load(), rmp::make_rsrc_moved(getResourceClassId(), *handle, nodeId));
}

}  // namespace norq_rmf2v
