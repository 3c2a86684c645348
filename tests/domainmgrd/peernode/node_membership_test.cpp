// Guards the checks of node additions and removals on an online domain: each
// bad attribute or option of an add request gets its own error (the last
// value of a node-number list included; 0 in it means automatic and may
// repeat), the force option of a removal is typed and needs a recent enough
// domain, and the quorum rules by which a removal without force goes ahead.
// A removal that fails before its nodes are looked at answers each handle
// with the error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/change/domain.h"
#include "domainmgrd/peernode/node_membership.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;

// Builds add requests piece by piece and compares the error that parseNodeAddRequest gives for
// them, then does the same for the removal options and the quorum rules. Request chains its
// setters, keeps the attributes in call order, and check() runs the parser and reduces its result
// to one number. The last test goes further and calls removeNodes on a domain whose node table is
// unreadable, with RemovalAnswers recording what each handle was told.
struct Request {
  // Supplies the strings, arrays and structured data that attrs and options point to, so it has to
  // live until the parse is over.
  ValueBlock b;
  std::vector<rm_attribute_value> attrs;
  // Stays null unless opts() is called, which is how a request without options looks to the
  // parser.
  kz_structured_data_t* options = nullptr;

  Request& name(const char* n) {
    rm_attribute_value a{};
    a.rm_attribute_id = kPnName;
    a.rm_data_type = KZ_CHAR_PTR;
    a.rm_value.ptr_char = b.text(n);
    attrs.push_back(a);
    return *this;
  }
  Request& nodeList(std::vector<std::uint32_t> v) {
    rm_attribute_value a{};
    a.rm_attribute_id = kPnNodeList;
    a.rm_data_type = KZ_UINT32_ARRAY;
    a.rm_value.ptr_array = b.u32Array(v);
    attrs.push_back(a);
    return *this;
  }
  // Attaches the value 1 under a type of the caller's choice. It suits cases refused for their id
  // or type, since no valid text or array stands behind the value.
  Request& raw(int id, kz_data_type_t type) {
    rm_attribute_value a{};
    a.rm_attribute_id = id;
    a.rm_data_type = type;
    a.rm_value.val_uint32 = 1;
    attrs.push_back(a);
    return *this;
  }
  // names, numbers (none: left out), continue flag (-1: left out)
  Request& opts(std::vector<std::string> names, const std::vector<std::uint32_t>* numbers, long cont,
                kz_data_type_t namesType = KZ_CHAR_PTR_ARRAY) {
    // The elements go by position: names, numbers, continue flag. Names alone give 1 element,
    // names with numbers 2, and a continue flag makes it 3 even when numbers is null.
    unsigned n = 1 + (numbers || cont >= 0 ? 1 : 0) + (cont >= 0 ? 1 : 0);
    options = b.sd(n);
    // A different namesType changes the type tag alone; the value set next is still a text array,
    // so the parser has to refuse it by the tag.
    options->elements[0].type = namesType;
    options->elements[0].value.ptr_array = b.textArray(names);
    // A continue flag without numbers still needs something in the second place, so an empty list
    // goes there to keep the flag third.
    if (n > 1) {
      options->elements[1].type = KZ_UINT32_ARRAY;
      options->elements[1].value.ptr_array = b.u32Array(numbers ? *numbers : std::vector<std::uint32_t>{});
    }
    if (n > 2) {
      options->elements[2].type = KZ_UINT32;
      options->elements[2].value.val_uint32 = static_cast<std::uint32_t>(cont);
    }
    return *this;
  }
  // 0 when accepted, else the message number (the common code for framework errors).
  int check(NodeAddRequest* out = nullptr) {
    NodeAddRequest r;
    // A null result means accepted. Otherwise the error belongs to this function, which reads the
    // number out of it before releasing it.
    cu_error_t* e = parseNodeAddRequest(attrs.data(), static_cast<unsigned>(attrs.size()), options, out ? out : &r);
    if (!e) return 0;
    // The manager's own errors by message number, the framework's by code.
    bool own = e->cu_msg_cat && std::string(e->cu_msg_cat) == "ZEQ.DomainMgr.cat";
    int m = own ? e->cu_msg_num : e->cu_error_id;
    cu_rel_error_1(e);
    return m;
  }
};

// Each case fills a new Request, so no attribute carries over. The same bad number gives 73 when
// it comes from the node list attribute, which numbers the first node, and 66 when it comes from
// the options, which number the further names.
TEST(NodeAdd, EachBadInputHasItsOwnError) {
  // Each list breaks one rule: two has 2 numbers for the 1 name n3, lastTooHigh is good up to its
  // final value, sameAsFirst repeats the 5 given to n2, and dup repeats within itself. The cases
  // capture these by reference, so they must outlive the loop.
  const std::vector<std::uint32_t> none, two{2, 3}, lastTooHigh{2, 2048}, sameAsFirst{5, 3}, dup{4, 4}, zeros{0, 0};
  struct Case {
    const char* what;
    std::function<void(Request&)> fill;
    int expect;
  } cases[] = {
      {"name only", [](Request& r) { r.name("n2"); }, 0},
      {"no name", [](Request& r) { r.nodeList({2}); }, 5},
      {"name twice", [](Request& r) { r.name("n2").name("n3"); }, 2},
      {"unknown attribute", [](Request& r) { r.name("n2").raw(kPnCount, KZ_UINT32); }, RM_CERR_NO_ATTRIBUTE},
      {"wrong type", [](Request& r) { r.name("n2").raw(kPnNodeList, KZ_UINT32); }, RM_CERR_WRONG_TYPE},
      {"not definable", [](Request& r) { r.name("n2").raw(kPnCritRsrcProtMethod, KZ_UINT32); }, 1},
      {"node number 0", [](Request& r) { r.name("n2").nodeList({0}); }, 73},
      {"node number 2048", [](Request& r) { r.name("n2").nodeList({2048}); }, 73},
      {"two node numbers", [](Request& r) { r.name("n2").nodeList({2, 3}); }, 73},
      // A name is a target whatever it holds (it fails as that host when
      // resolved), so an option's error behind it is still that option's.
      {"empty name", [](Request& r) { r.name(""); }, 0},
      {"a name with a blank", [](Request& r) { r.name("n 2"); }, 0},
      {"a bad name, then a bad continue flag", [&](Request& r) { r.name("n/2").opts({"n3"}, &none, 2); }, 64},
      {"options of another type", [](Request& r) { r.name("n2").opts({"n3"}, nullptr, -1, KZ_UINT32_ARRAY); }, 41},
      {"numbers for some names", [&](Request& r) { r.name("n2").opts({"n3"}, &two, -1); }, 65},
      {"last number too high", [&](Request& r) { r.name("n2").opts({"n3", "n4"}, &lastTooHigh, -1); }, 66},
      {"number of the first node", [&](Request& r) { r.name("n2").nodeList({5}).opts({"n3", "n4"}, &sameAsFirst, -1); }, 66},
      {"a number twice", [&](Request& r) { r.name("n2").opts({"n3", "n4"}, &dup, -1); }, 66},
      {"automatic numbers repeat", [&](Request& r) { r.name("n2").opts({"n3", "n4"}, &zeros, -1); }, 0},
      {"empty number list", [&](Request& r) { r.name("n2").opts({"n3"}, &none, 1); }, 0},
      {"continue flag 2", [&](Request& r) { r.name("n2").opts({"n3"}, &none, 2); }, 64},
      {"an empty further name", [&](Request& r) { r.name("n2").opts({"n3", ""}, nullptr, -1); }, 0},
  };
  for (const Case& c : cases) {
    Request r;
    c.fill(r);
    EXPECT_EQ(r.check(), c.expect) << c.what;
  }
}

// The number from the node list belongs to the name attribute and the option numbers follow in
// step with the option names, so n2 gets 7, n3 gets 0 (automatic) and n4 gets 9.
TEST(NodeAdd, NamesAndNumbersInRequestOrder) {
  Request r;
  std::vector<std::uint32_t> numbers{0, 9};
  r.name("n2").nodeList({7}).opts({"n3", "n4"}, &numbers, 1);
  NodeAddRequest out;
  ASSERT_EQ(r.check(&out), 0);
  EXPECT_EQ(out.names, (std::vector<std::string>{"n2", "n3", "n4"}));
  EXPECT_EQ(out.numbers, (std::vector<std::uint32_t>{7, 0, 9}));
  EXPECT_EQ(out.continueOnError, 1u);

  // Two option elements: the continue flag is off.
  Request two;
  two.name("n2").opts({"n3"}, &numbers, -1);
  // The two numbers passed to opts() would not fit the single name n3, so an empty list replaces
  // them before the parse. What remains is a valid request of two elements.
  two.options->elements[1].value.ptr_array = two.b.u32Array({});
  ASSERT_EQ(two.check(&out), 0);
  // The same out held 1 from the parse before, so a 0 here shows that the parser writes the flag
  // even when the element is absent.
  EXPECT_EQ(out.continueOnError, 0u);
}

TEST(NodeRemove, ForceOptionTypedAndGatedByVersion) {
  struct Case {
    kz_data_type_t type;
    std::uint32_t value;
    norq_version_t active;
    int expect;  // message number, 0 accepted
    bool force;
  } cases[] = {
      {KZ_UINT32, 1, kVer2_3_4_0, 0, true},   {KZ_UINT32, 0, kVer2_3_4_0, 0, false},
      {KZ_INT32, 1, kVer2_3_4_0, 64, false},  {KZ_UINT32, 2, kVer2_3_4_0, 64, false},
      {KZ_UINT32, 1, kVer2_3_0_9, 103, false},
  };
  for (const Case& c : cases) {
    ValueBlock b;
    kz_structured_data_t* sd = b.sd(1);
    sd->elements[0].type = c.type;
    // The KZ_INT32 case stores its 1 through the unsigned member too, so its type tag is what gets
    // it refused and not its value.
    sd->elements[0].value.val_uint32 = c.value;
    // Starts as the opposite of the expected result, so a parser that accepts the options without
    // setting the flag fails the test.
    bool force = !c.force;
    cu_error_t* e = parseNodeRemoveOptions(sd, c.active, versionText(c.active), &force);
    EXPECT_EQ(e ? e->cu_msg_num : 0, c.expect) << c.type << " " << c.value;
    if (!e) {
      EXPECT_EQ(force, c.force);
    }
    cu_rel_error_1(e);
  }
  // With no options at all the old version does not matter: the call succeeds and turns the preset
  // true into false.
  bool force = true;
  EXPECT_EQ(parseNodeRemoveOptions(nullptr, kVer2_3_0_9, "2.3.0.9", &force), nullptr);
  EXPECT_FALSE(force);
}

// Type 0 goes by the sign of membership, and at 0 removedGone decides: {0, 0, true, false} is
// refused although quorum is true, while {0, 0, false, true} passes. Type 1 with a negative
// membership is refused with both flags true, and type 2 passes with both false. Type 3 follows
// quorum, even where membership and removedGone point the other way.
TEST(NodeRemove, QuorumRulesByType) {
  struct Case {
    unsigned type;
    int membership;
    bool quorum, removedGone, ok;
  } cases[] = {
      {0, 1, false, false, true},  {0, -1, true, true, false}, {0, 0, true, false, false}, {0, 0, false, true, true},
      {1, -1, true, true, false},  {2, -1, false, false, true}, {3, 1, false, true, false}, {3, -1, true, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(removalQuorumOk(c.type, c.membership, c.quorum, c.removedGone), c.ok)
        << "type " << c.type << " membership " << c.membership;
}


// Stands in for the framework's response object and records the answers removeNodes gives, in the
// order they arrive.
struct RemovalAnswers : norq_rmf2v::RMUndefineResourcesResponse {
  RemovalAnswers() : RMUndefineResourcesResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::uint32_t> failed;  // id1 of each handle answered with an error
  unsigned succeeded = 0;
  bool completed = false;
  // A null error is the answer for a removed node, so the handle's id is noted just for failures.
  void UndefineResourcesResponse(const kz_resource_handle_t* h, const cu_error_t* e) override {
    if (e) failed.push_back(h->id1);
    else ++succeeded;
  }
  void ResponseComplete() override { completed = true; }
};

// Makes the node table unreadable by swapping its file for a folder, then asks for two nodes to be
// removed. The request must end with an error for both handles and a completed response, rather
// than returning early and leaving them unanswered.
TEST(NodeRemove, AFailureBeforeTheNodesAreLookedAtAnswersEveryHandle) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folders.
  fs::path root = fs::temp_directory_path() / ("dmgrmnodes" + std::to_string(::getpid()));
  fs::create_directories(root / "cfg");
  ::setenv("KZ_TAV_VAR_DIR", root.c_str(), 1);
  ::setenv("KZ_CFG_DIR", (root / "cfg").c_str(), 1);
  {
    // The manager, the version updater and the domain live in this inner block, so they are
    // destroyed before the environment variables are unset and the folder is deleted.
    norq_rmf2v::RMRmcp rmcp("TestRemoveNodes", 1, nullptr, 0, 1);
    PeerNodeRccp nodes(kPeerNodeClass, RM_OBJECT_BASIC, &rmcp, nullptr);
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef}};
    norq_rmf2v::RMVerUpd vu(objects, 1, &rmcp, "dmgrmnodes", nullptr);
    norq_rmf::RMTree* tree = vu.getTree();
    // Opening and closing the table once leaves its file in the tree's directory, where the loop
    // below looks for it.
    tree->closeTable(tree->openServerTable(kPeerNodeTable, 1));
    // The node table's file replaced by a folder: it is there, and cannot be read.
    fs::path file;
    for (const auto& e : fs::directory_iterator(tree->getDirectory()))
      if (e.path().filename().string().find("PeerNode,Resources") != std::string::npos) file = e.path();
    ASSERT_FALSE(file.empty()) << "no node table file in " << tree->getDirectory();
    // The file has to go first, because a folder cannot be created under a name that a file still
    // holds.
    fs::remove(file);
    fs::create_directory(file);
    dmgtest::OnlineDomain domain("dmgrmnodes", &vu);  // its node table cannot be read
    // removeNodes takes no domain argument and works on this global. It points to a local object,
    // so it is reset right after the call; an ASSERT placed in between would return with the
    // pointer left dangling.
    pCurrentDomain = &domain;
    kz_resource_handle_t handles[2] = {};
    // Two different ids, so the final comparison shows which handles were answered and in what
    // order.
    handles[0].id1 = 7;
    handles[1].id1 = 8;
    RemovalAnswers answers;
    removeNodes(&nodes, &answers, nullptr, handles, 2);
    pCurrentDomain = nullptr;
    EXPECT_TRUE(answers.completed);
    EXPECT_EQ(answers.failed, (std::vector<std::uint32_t>{7, 8})) << "a handle without an answer reads as removed";
    EXPECT_EQ(answers.succeeded, 0u);
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
  ::unsetenv("KZ_CFG_DIR");
  // Passing an error code keeps a failed clean-up from throwing out of the test.
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
