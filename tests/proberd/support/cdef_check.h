// Holds a manager's C++ definition tables against the class definition file
// the monitoring daemon loads: the daemon validates requests and typed values
// by the file, the framework by the tables, so names, ids (order), data types,
// variable types, the define and read-only property bits and the action
// structures must agree. Shared by the three managers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"
#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_model.h"

namespace rmtesting {

// "<build>/src/<relative>" from the test's HA_BUILD_BIN.
inline std::string build_file(const std::string& relative) {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin ? bin : "build/bin") + "/../src/" + relative;
}

inline bool load_cdef(const std::string& path, kz::cdef::CdefFile* f) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string bytes = s.str();
  kz::cdef::DecodeError err;
  return !bytes.empty() &&
         kz::cdef::decode_cdef(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), f, &err);
}

// The class-definition property bits that matter to the daemon, from the
// framework's: read-only 0x20 -> 0x1, required 0x04 -> 0x2, not allowed 0x10
// -> 0x4, optional 0x08 -> 0x8.
inline std::uint32_t define_bits(std::uint32_t fw) {
  return (fw & 0x20 ? 0x1 : 0) | (fw & 0x04 ? 0x2 : 0) | (fw & 0x10 ? 0x4 : 0) | (fw & 0x08 ? 0x8 : 0);
}

template <class P>
void expect_pattrs(const std::vector<kz::cdef::Pattr>& file, const P* defs, unsigned n, const char* what) {
  ASSERT_EQ(file.size(), n) << what;
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(file[i].name, defs[i].pName) << what << " " << i;
    EXPECT_EQ(file[i].data_type, static_cast<std::uint32_t>(defs[i].dataType)) << what << " " << defs[i].pName;
    EXPECT_EQ(file[i].props & 0xF, define_bits(defs[i].properties)) << what << " " << defs[i].pName;
  }
}

template <class D>
void expect_dattrs(const std::vector<kz::cdef::Dattr>& file, const D* defs, unsigned n, const char* what) {
  ASSERT_EQ(file.size(), n) << what;
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(file[i].name, defs[i].pName) << what << " " << i;
    EXPECT_EQ(file[i].var_type, static_cast<std::uint32_t>(defs[i].varType)) << what << " " << defs[i].pName;
    // A quantum carries no value: its file type does not matter.
    if (defs[i].dataType != KZ_NONE) {
      EXPECT_EQ(file[i].data_type, static_cast<std::uint32_t>(defs[i].dataType)) << what << " " << defs[i].pName;
    } else {
      EXPECT_EQ(file[i].var_type, static_cast<std::uint32_t>(TAV_QUANTUM)) << what << " " << defs[i].pName;
    }
  }
}

inline void expect_sd(const std::optional<kz::cdef::SdDef>& file, const sr_sd_def_t* def, const std::string& what) {
  if (!def) {
    EXPECT_FALSE(file.has_value() && !file->fields.empty()) << what;
    return;
  }
  ASSERT_TRUE(file.has_value()) << what;
  ASSERT_EQ(file->fields.size(), def->number_of_fields) << what;
  for (std::uint32_t i = 0; i < def->number_of_fields; ++i) {
    EXPECT_EQ(file->fields[i].name, def->fields[i].name) << what << " " << i;
    EXPECT_EQ(file->fields[i].type, static_cast<std::uint32_t>(def->fields[i].data_type)) << what << " " << def->fields[i].name;
  }
}

template <class A>
void expect_actions(const std::vector<kz::cdef::Action>& file, const A* defs, unsigned n, const char* what) {
  ASSERT_EQ(file.size(), n) << what;
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(file[i].name, defs[i].pName) << what << " " << i;
    expect_sd(file[i].sd_input, defs[i].pSdIn, std::string(what) + " " + defs[i].pName + " input");
    expect_sd(file[i].sd_resp, defs[i].pSdOut, std::string(what) + " " + defs[i].pName + " output");
  }
}

}  // namespace rmtesting
