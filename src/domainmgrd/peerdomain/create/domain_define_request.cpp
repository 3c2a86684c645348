#include "domainmgrd/peerdomain/create/domain_define_request.h"

#include <sys/stat.h>

#include <algorithm>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

cu_error_t* port(unsigned* out, unsigned value, const char* attrName) {
  if (value >= 1024 && value <= 65000) {
    *out = value;
    return nullptr;
  }
  return pkg_error(8, 14, "PeerDomainRccp::validatePort", attrName);
}

// A folder of the node's tree under that name (the node's own, or another
// domain's tree): the domain's link cannot take its place.
bool names_a_folder(const std::string& name) {
  struct stat st;
  return ::lstat(var_path(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

cu_error_t* readDomainDefineRequest(const rm_attribute_value* attrs, unsigned count, const kz_structured_data_t* options,
                                    const std::function<bool(const std::string&)>& nameTaken, DomainDefineRequest* out) {
  const char* fn = "PeerDomainRccp::defineResource";
  bool seen[kPdCount] = {};
  for (unsigned i = 0; i < count; ++i) {
    const rm_attribute_value& a = attrs[i];
    int id = a.rm_attribute_id;
    if (id < 0 || id >= kPdCount) return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, fn);
    if (seen[id]) return pkg_error(0x18004, 2, fn, persResAttrs[id].pName);
    if (a.rm_data_type != persResAttrs[id].dataType) return norq_rmf::RMPkgCommonError(RM_CERR_WRONG_TYPE, fn);
    if (rm_attr_set_has(PeerDomainInvAttrList, id)) return pkg_error(0x10006, 1, fn, persResAttrs[id].pName);
    cu_error_t* err = nullptr;
    if (id == kPdName) {
      std::string name = a.rm_value.ptr_char ? a.rm_value.ptr_char : "";
      if (name.empty() || name.find('/') != std::string::npos || is_node_tree_entry(name.c_str()))
        return pkg_error(2, 7, fn);
      if (name.size() + 40 > 4095) return pkg_error(3, 8, fn, name.c_str());
      if (!is_valid_domain_name(name.c_str())) return pkg_error(2, kMsgBadNameOrId, fn, name.c_str());
      if (nameTaken && nameTaken(name)) return pkg_error(1, 6, fn, name.c_str());
      if (names_a_folder(name)) return pkg_error(2, 7, fn);
      out->name = std::move(name);
    } else if (id == kPdTSPort) {
      err = port(&out->tsPort, a.rm_value.val_uint32, "TSPort");
    } else if (id == kPdGSPort) {
      err = port(&out->gsPort, a.rm_value.val_uint32, "GSPort");
    } else if (id == kPdTAVPort) {
      err = port(&out->tavPort, a.rm_value.val_uint32, "TAVPort");
    } else if (id == kPdQuorumType) {
      if (!IsQuorumTypeAvailable(a.rm_value.val_uint32)) return pkg_error(0x2c, 116, fn);
      out->quorumType = a.rm_value.val_uint32;
    }
    if (err) return err;
    seen[id] = true;
    out->given.push_back(a);
  }
  if (!seen[kPdName]) return pkg_error(0x18006, 5, fn, "Name");
  if (!options || options->count == 0 || !sd_is(options, 0, KZ_CHAR_PTR_ARRAY) || !options->elements[0].value.ptr_array ||
      options->elements[0].value.ptr_array->count == 0)
    return pkg_error(2, 41, fn);
  if (options->count > 3 && (!sd_is(options, 3, KZ_CHAR_PTR) || !options->elements[3].value.ptr_char))
    return pkg_error(0x1e, 64, fn);
  if (options->count > 3) out->groupName = options->elements[3].value.ptr_char;
  if (options->count > 2 && (!sd_u32(options, 2, &out->continueWithout) || out->continueWithout > 1))
    return pkg_error(0x1e, 64, fn);
  const kz_array_t* names = options->elements[0].value.ptr_array;
  // Every name is resolved and asked for its key and harvest, each on a
  // session thread of its own: a count from the request bounds that work a
  // client the ACL file lets define domains can ask of the daemon. The bound
  // is the node numbers' (they end at 2047): more names than that could never
  // all be given a number, for root either.
  if (names->count > kMaxDefineNodes) return pkg_error(2, 41, fn);
  if (options->count > 1) {
    if (!sd_is(options, 1, KZ_UINT32_ARRAY)) return pkg_error(0x1e, 65, fn);
    const kz_array_t* n = options->elements[1].value.ptr_array;
    if (n && n->count != 0) {
      if (n->count != names->count) return pkg_error(0x1e, 65, fn);
      for (std::uint32_t i = 0; i < n->count; ++i) {
        std::uint32_t v = n->elements[i].val_uint32;
        // 0 is no node's number: the topology daemon's machines list takes
        // nodes from 1, and a node add reads 0 as "choose one".
        if (v > kMaxDefineNodeNumber || v == 0 ||
            std::find(out->nodeNumbers.begin(), out->nodeNumbers.end(), v) != out->nodeNumbers.end())
          return pkg_error(0x1e, 66, fn);
        out->nodeNumbers.push_back(v);
      }
    }
  }
  for (std::uint32_t i = 0; i < names->count; ++i) {
    const char* nm = names->elements[i].ptr_char;
    // A node's name goes into the trusted host list, the topology files (one
    // line, blank-separated words) and selection texts, and a host name has
    // at most 255 characters: a name that could not stand there is refused
    // here, naming it, not taken apart later by a file it was written into.
    if (!nm || !*nm) return pkg_error(2, 41, fn);
    if (!is_safe_file_name(nm, 255)) return pkg_error(2, kMsgBadNameOrId, fn, nm);
    out->nodeNames.emplace_back(nm);
  }
  return nullptr;
}

}  // namespace dmg
