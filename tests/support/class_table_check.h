// Holds a manager's C++ definition tables against the class definition the
// monitoring daemon loads: the daemon validates requests and typed values by
// the definition, the framework by the tables, so names, ids (order), data
// types, variable types, the define and read-only property bits and the action
// structures must agree. The definition is read either as the assembled file
// of the build tree (load_cdef) or from its source in the tree (load_source,
// parsed as the assembler parses it). Shared by the managers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cdefasm/class_source.h"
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

// The source "<source tree>/<relative>" (a class's .def.in), its "@NAME@"
// placeholders (start commands, ids of a template) filled with `fill`; false
// with *error when it cannot be read or parsed.
inline bool load_source(const std::string& relative, kz::cdef::CdefFile* f, std::string* error,
                        const std::vector<std::pair<std::string, std::string>>& fill = {}) {
  const char* src = std::getenv("HA_SOURCE_DIR");
  std::string path = std::string(src ? src : ".") + "/" + relative;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (text.empty()) {
    *error = "cannot read " + path;
    return false;
  }
  for (const auto& [name, value] : fill)
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  // Placeholders the caller left: a start command, say.
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t end = text.find('@', at + 1);
    if (end == std::string::npos) break;
    bool word = end > at + 1;
    for (std::size_t i = at + 1; i < end && word; ++i) word = std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '_';
    if (word) text.replace(at, end - at + 1, "0");
  }
  kz::cdefasm::Assembly a;
  if (!kz::cdefasm::parse_class_source(text, relative, &a, error)) return false;
  *f = a.file;
  return true;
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

// `tableless`: an action whose table gives no structure may have one in the
// definition (the manager checks that input itself); else both must lack it.
template <class A>
void expect_actions(const std::vector<kz::cdef::Action>& file, const A* defs, unsigned n, const char* what,
                    bool tableless = false) {
  ASSERT_EQ(file.size(), n) << what;
  for (unsigned i = 0; i < n; ++i) {
    EXPECT_EQ(file[i].name, defs[i].pName) << what << " " << i;
    if (defs[i].pSdIn || !tableless)
      expect_sd(file[i].sd_input, defs[i].pSdIn, std::string(what) + " " + defs[i].pName + " input");
    if (defs[i].pSdOut || !tableless)
      expect_sd(file[i].sd_resp, defs[i].pSdOut, std::string(what) + " " + defs[i].pName + " output");
  }
}

// A class's four attribute tables.
template <class P, class D>
void expect_attr_tables(const kz::cdef::CdefFile& f, const P* persClass, unsigned nPersClass, const P* persRsrc,
                        unsigned nPersRsrc, const D* dynClass, unsigned nDynClass, const D* dynRsrc,
                        unsigned nDynRsrc) {
  expect_pattrs(f.cls.pattrs_c, persClass, nPersClass, "class persistent");
  expect_pattrs(f.cls.pattrs, persRsrc, nPersRsrc, "resource persistent");
  expect_dattrs(f.cls.dattrs_c, dynClass, nDynClass, "class dynamic");
  expect_dattrs(f.cls.dattrs, dynRsrc, nDynRsrc, "resource dynamic");
}

// A whole class made from an RMClassDef: its name, four attribute tables and
// two action tables (whose structures, where the table gives none, are the
// manager's to check).
inline void expect_class_def(const kz::cdef::CdefFile& f, const RMClassDef& d) {
  EXPECT_EQ(f.cls.name, d.className);
  expect_attr_tables(f, d.persClassAttrs, d.numPersClassAttrs, d.persRsrcAttrs, d.numPersRsrcAttrs, d.dynClassAttrs,
                     d.numDynClassAttrs, d.dynRsrcAttrs, d.numDynRsrcAttrs);
  expect_actions(f.cls.actions_c, d.classActions, d.numClassActions, "class actions", true);
  expect_actions(f.cls.actions, d.rsrcActions, d.numRsrcActions, "resource actions", true);
}

// Each source (a path of the source tree) against its class's RMClassDef.
inline void expect_sources(std::initializer_list<std::pair<const char*, const RMClassDef*>> classes) {
  for (const auto& [source, def] : classes) {
    SCOPED_TRACE(source);
    kz::cdef::CdefFile f;
    std::string error;
    ASSERT_TRUE(load_source(source, &f, &error)) << error;
    expect_class_def(f, *def);
  }
}

}  // namespace rmtesting
