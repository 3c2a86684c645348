// A control point and one class with the framework's default operations over
// a private registry tree, for the fuzz targets: what a manager built on the
// framework does with the bytes the daemon or a peer sends it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace rmfuzz {

inline constexpr std::uint16_t kClassId = 77;

// Variety in kRsrcAttrs keeps a pointer to this value, so it must be an object with static
// lifetime, not a temporary.
inline const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();
inline const RMPersAttrDefs kClassAttrs[] = {{"Mode", KZ_UINT32, nullptr, nullptr, 0, 0x0b, {2}},
                                             {"Note", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, {2}}};
// The seeds name these attributes by position: 0 is Name, 1 ResourceHandle, 2 Weight, 4 Tags.
// Reordering the rows, or changing a type, leaves the seeds with values that no longer fit.
inline const RMPersAttrDefs kRsrcAttrs[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {2}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Weight", KZ_UINT32, nullptr, nullptr, 0, 0x0b, {2}},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, {2}},
    {"Tags", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b, {2}},
    {"Blob", KZ_BINARY_PTR, nullptr, nullptr, 0, 0x0b, {2}},
};
inline const RMDynAttrDefs kDynRsrc[] = {{"State", KZ_INT32, nullptr, TAV_STATE, 1, {2}},
                                         {"Hits", KZ_UINT64, nullptr, TAV_COUNTER, 1, {2}},
                                         {"Bump", KZ_INT32, nullptr, TAV_QUANTUM, 1, {2}}};
// The counts after each table (2, 6 and 3) are written by hand and must follow the tables when a
// row is added or removed.
inline const RMClassDef kDef = {"ZEQ.Fuzz", 0, {0x0a, 0}, {0x01, 0}, {0x03, 0}, kClassAttrs, 2, kRsrcAttrs, 6,
                                nullptr, 0, kDynRsrc, 3, nullptr, 0, nullptr, 0};

// The environment it sets belongs to the whole process, so a second World would redirect the first
// one's later lookups.
struct World {
  std::string dir;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp;
  norq_rmf2v::RMRccp* rccp = nullptr;
  World() {
    // mkdtemp writes the name into this buffer, so it has to be a writable array.
    char t[] = "/tmp/rmf_fuzz_XXXXXX";
    dir = ::mkdtemp(t);
    ::setenv("KZ_TAV_VAR_DIR", dir.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (dir + "/cfg").c_str(), 1);
    ::setenv("KZ_TR_FILENAME", "", 1);
    std::filesystem::create_directories(dir + "/cfg");
    rmcp = std::make_unique<norq_rmf2v::RMRmcp>("FuzzRM", 1, nullptr, 0, 1);
    rccp = new norq_rmf2v::RMRccp(&kDef, rmcp.get(), 0);
    // Binds the class directly, since no daemon is connected to send a bind command.
    rccp->setBound(0, kClassId);
  }
  ~World() {
    // The manager ends before its tree is deleted. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    rmcp.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace rmfuzz
