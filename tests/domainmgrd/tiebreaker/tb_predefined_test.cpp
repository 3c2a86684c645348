// Guards what the tie-breaker class enters into a domain's versioned update
// when a domain is made or its active version moves: "Operator" and "Fail"
// (and "Operator" made the active one) exactly when the domain crosses into
// the versions that have tie-breakers, and the definable types only when the
// set of types the new version allows differs from the old one's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

// Runs the tie-breaker class's predefined step for pairs of old and new versions and checks what
// lands in the update. For each pair, enter() fills a fresh versioned update, takes its bytes,
// decodes them and sorts the changes into an Entered, which the table-driven test compares field
// by field. Whatever has an unexpected shape goes into malformed, which must stay empty. Versions
// are packed one byte per part, so v(2, 3, 0, 10) is 0x0203000A and numeric order is version order
// while each part stays below 256.
constexpr std::uint32_t v(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

// What one update holds, read back from its bytes as a peer receives them.
struct Entered {
  std::vector<std::string> created;  // names of the new tie-breakers, in order
  // Tells a class change that carries an empty list from no class change at all; types is empty in
  // both.
  bool typesChanged = false;
  std::vector<std::string> types;  // the new DefinableTypes
  std::string activeTieBreaker;    // a new OpQuorumTieBreaker ("" when none)
  // Kept as texts, so that a failed comparison prints what was wrong with the update.
  std::vector<std::string> malformed;
};

class PredefinedTieBreakers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tbpre" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    // Made last, once the directories exist and the environment names them.
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestTB", 1, nullptr, 0, 1);
  }
  void TearDown() override {
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  Entered enter(std::uint32_t oldVersion, std::uint32_t newVersion) {
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef},
                                         {RM_VU_OBJ_CLASS, kObjTieBreaker, &tieBreakerClassDef}};
    // A fresh update under a new name for each call ("d1", "d2" and so on), so no case sees what
    // an earlier one entered.
    norq_rmf2v::RMVerUpd vu(objects, 2, rmcp_.get(), ("d" + std::to_string(++trees_)).c_str(), nullptr);
    // Called on the class itself: no TieBreakerRccp exists in this test, and the update is all it
    // gets to work on.
    TieBreakerRccp::createOrUpdatePredefined(&vu, oldVersion, newVersion);
    unsigned char* buf = nullptr;
    unsigned len = 0;
    // The buffer becomes the caller's, hence the free() below. It starts as null, which free()
    // accepts.
    vu.getUpdates(&buf, &len);
    norq_rmf2v::RMVuChangeSet cs;
    bool ok = norq_rmf2v::rm_decode_change_set(buf, len, &cs);
    std::free(buf);
    vu.clearUpdates();
    Entered e;
    if (!ok) {
      e.malformed.push_back("the update does not decode");
      return e;
    }
    for (const norq_rmf2v::RMVuChange& c : cs.changes) {
      if (c.kind == norq_rmf2v::RMVuChange::kAdd && c.objId == kObjTieBreaker) {
        const rm_attribute_value* name = c.values.find(kTbName);
        const rm_attribute_value* type = c.values.find(kTbType);
        const rm_attribute_value* handle = c.values.find(kTbResourceHandle);
        // A predefined tie-breaker is named after its type, "Operator" of type "Operator", so a
        // name that differs from the type is reported here too.
        if (!name || !type || !handle || std::string(name->rm_value.ptr_char) != type->rm_value.ptr_char)
          e.malformed.push_back("a new tie-breaker without its name, type or handle");
        else
          e.created.emplace_back(name->rm_value.ptr_char);
      } else if (c.kind == norq_rmf2v::RMVuChange::kClass && c.objId == kObjTieBreaker) {
        const rm_attribute_value* t = c.values.find(kTbcDefinableTypes);
        // The data type is checked before the union is read, because only then is ptr_array the
        // member that was set.
        if (!t || t->rm_data_type != KZ_SD_PTR_ARRAY || !t->rm_value.ptr_array) {
          e.malformed.push_back("a class change without the types");
          continue;
        }
        e.typesChanged = true;
        const kz_array_t* a = t->rm_value.ptr_array;
        for (unsigned i = 0; i < a->count; ++i) {
          const kz_structured_data_t* sd = a->elements[i].ptr_sd;
          // Each type is a structured value of exactly two elements with the name first; only the
          // name is kept.
          if (!sd || sd->count != 2 || sd->elements[0].type != KZ_CHAR_PTR || !sd->elements[0].value.ptr_char)
            e.malformed.push_back("a type without its name");
          else
            e.types.emplace_back(sd->elements[0].value.ptr_char);
        }
      } else if (c.kind == norq_rmf2v::RMVuChange::kClass && c.objId == kObjPeerNode) {
        const rm_attribute_value* t = c.values.find(kPncOpQuorumTieBreaker);
        if (!t || t->rm_data_type != KZ_CHAR_PTR || !t->rm_value.ptr_char) e.malformed.push_back("a node class change");
        else e.activeTieBreaker = t->rm_value.ptr_char;
      } else {
        // Catches other kinds of change as well as other objects, so anything additional in the
        // update fails the case.
        e.malformed.push_back("an unexpected change of object " + std::to_string(c.objId));
      }
    }
    return e;
  }

  fs::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  int trees_ = 0;
};

TEST_F(PredefinedTieBreakers, CreationAndMigrationEnterWhatTheNewVersionAdds) {
  using Names = std::vector<std::string>;
  // Order counts: these are compared as vectors, so the types must be entered in exactly this
  // sequence.
  const Names withoutExec{"SCSI", "Operator", "Fail"}, all{"SCSI", "EXEC", "Operator", "Fail"}, none;
  struct Case {
    const char* what;
    std::uint32_t from, to;
    Names created;
    bool typesChanged;
    Names types;
    const char* active;
  } cases[] = {
      {"a new domain with every type", 0, v(2, 4, 1, 0), {"Operator", "Fail"}, true, all, "Operator"},
      {"a new domain before the program type", 0, v(2, 3, 0, 10), {"Operator", "Fail"}, true, withoutExec, "Operator"},
      {"a new domain before tie-breakers", 0, v(2, 3, 0, 9), none, false, none, ""},
      {"into tie-breakers", v(2, 3, 0, 9), v(2, 3, 0, 10), {"Operator", "Fail"}, true, withoutExec, "Operator"},
      {"into tie-breakers and the program type", v(2, 2, 1, 10), v(2, 4, 2, 0), {"Operator", "Fail"}, true, all,
       "Operator"},
      {"gaining the program type", v(2, 3, 0, 10), v(2, 4, 1, 0), none, true, all, ""},
      {"within the versions before the program type", v(2, 3, 0, 10), v(2, 4, 0, 9), none, false, none, ""},
      {"after every type", v(2, 4, 1, 0), v(2, 5, 0, 0), none, false, none, ""},
      {"still before tie-breakers", v(2, 2, 0, 0), v(2, 3, 0, 9), none, false, none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entered e = enter(c.from, c.to);
    // Compared first, since a malformed change is also absent from the fields below and this
    // message gives the cause.
    EXPECT_EQ(e.malformed, Names{});
    EXPECT_EQ(e.created, c.created);
    EXPECT_EQ(e.typesChanged, c.typesChanged);
    EXPECT_EQ(e.types, c.types);
    EXPECT_EQ(e.activeTieBreaker, c.active);
  }
}

}  // namespace
