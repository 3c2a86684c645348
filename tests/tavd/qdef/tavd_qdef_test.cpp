// Guards a running tavd with the test classes installed and no resource
// manager: definition queries answered from the class definitions (through
// libkz_mc and by hand), texts in the client's language, a class reloaded on a
// controller refresh without a restart, damaged and hostile definition files
// refused with an error-log entry while the others load, and the small client
// printing a class.
// Processes: the test (root), the controller's master, tavd, tavqdef.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_qdef.h"
#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;
namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, because the iterator over a failed stream
// is at its end from the start. A caller that depends on the contents has to check for that
// itself, as the reload test does for the source definition.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// Creates missing parent directories first, so a test can write into a catalog or work directory
// that does not exist yet. The stream is a temporary, so the file is flushed and closed at the end
// of the statement, and a rename or a daemon start right after sees all the bytes.
void write_bytes(const std::string& path, const std::string& b) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}
// Copies with memcpy because the offset into the string need not be aligned for a 32-bit access.
// The word is stored in host byte order, and the string does not grow, so off + 4 must lie within
// it.
void put_word(std::string& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
std::uint32_t get_word(const std::string& b, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
// Makes the integrity word right again after a change, so that only the change is judged.
void reseal(std::string& b) {
  // The word covers the whole buffer, so this has to be the last edit before the file is written.
  // A byte changed afterwards makes the file fail on integrity rather than on the damage the test
  // wants judged.
  put_word(b, kz::cdef::hdr::kChecksum,
           kz::cdef::integrity_word(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

std::string source_dir() {
  // getenv returns null for an unset variable, and a std::string must not be built from a null
  // pointer.
  const char* s = std::getenv("HA_SOURCE_DIR");
  return s ? s : "";
}

// Holds one local-scope session for the length of a block. rc keeps the result of the start call,
// and tests check it before using h. The destructor ends a session only if the start succeeded. Do
// not copy an object of this type, since both copies would end the same handle.
struct Session {
  mc_sess_hndl_t h = 0;
  int rc = -1;
  Session() { rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE, &h); }
  ~Session() {
    if (rc == 0) mc_end_session(h);
  }
};

// Owns one response array. The query calls fill p and n through their addresses, and the
// destructor frees the array even when a failed ASSERT leaves the block early. Use a fresh object
// for each query, because a second call into the same one would overwrite p and lose the first
// array. Pointers taken from the array must not outlive the object.
template <typename T>
struct Rsp {
  T* p = nullptr;
  std::uint32_t n = 0;
  ~Rsp() { mc_free_response(p); }
};

// Looks an attribute up by program name, so a test need not know its position among the declared
// and added ones. The result points into r and is null when the name is absent, which is why
// callers assert it before reading a field. Elements without a name are passed over because strcmp
// cannot take null.
const mc_qdef_pattr_rsp_t* find_attr(const Rsp<mc_qdef_pattr_rsp_t>& r, const char* name) {
  for (std::uint32_t i = 0; i < r.n; ++i)
    if (r.p[i].mc_program_name && std::strcmp(r.p[i].mc_program_name, name) == 0) return &r.p[i];
  return nullptr;
}

TEST(TavdDefinitions, ClassesAttributesActionsAndStructuresComeFromTheInstalledDefinitions) {
  TavdNode node;
  node.start();
  // A skip or fatal assertion inside start() returns only from start(), not from the test body.
  // Without this check the test would go on against a daemon that is not running.
  if (IsSkipped() || HasFatalFailure()) return;
  // Declared after the node, so it is destroyed first and the session ends while the daemon is
  // still there to answer.
  Session s;
  ASSERT_EQ(s.rc, 0) << node.logs();

  {  // Every class, in class-id order; classes no manager of this node serves say so but keep their data.
    Rsp<mc_qdef_rsrc_class_rsp_t> r;
    // A return of 0 says that the call as a whole worked. Problems with a single class are
    // reported in that element's mc_error, so both levels need checking: here the call succeeds
    // although elements 1 and 2 carry an error.
    ASSERT_EQ(mc_qdef_resource_class_bp(s.h, &r.p, &r.n, 0, nullptr), 0);
    ASSERT_EQ(r.n, 3u);
    const mc_qdef_rsrc_class_rsp_t& c = r.p[0];
    EXPECT_EQ(c.mc_error.mc_errnum, 0u);
    EXPECT_STREQ(c.mc_class_name, "ZEQ.TestRsrc");
    EXPECT_EQ(c.mc_class_id, 200);
    EXPECT_EQ(c.mc_properties, 0x200eu);
    EXPECT_STREQ(c.mc_locator, "NodeNameList") << "the NodeIDs locator is reported by its node-name form";
    EXPECT_STREQ(c.mc_display_name, "ZEQ.TestRsrc") << "no catalog: the class name is the display name";
    EXPECT_STREQ(c.mc_description, "description is not available");
    EXPECT_EQ(c.mc_class_pattr_count, 2u);
    EXPECT_EQ(c.mc_class_dattr_count, 2u);
    EXPECT_EQ(c.mc_pattr_count, 7u) << "the daemon's added attributes are not counted";
    EXPECT_EQ(c.mc_dattr_count, 5u);
    EXPECT_EQ(c.mc_action_count, 2u);
    EXPECT_EQ(c.mc_class_action_count, 1u);
    EXPECT_EQ(c.mc_error_count, 1u);
    ASSERT_EQ(c.mc_rsrc_mgr_count, 1u);
    EXPECT_STREQ(c.mc_rsrc_mgrs[0].mc_rsrc_mgr_name, "TestRM");
    EXPECT_EQ(c.mc_rsrc_mgrs[0].mc_first_key, 1u);
    for (int i : {1, 2}) {
      EXPECT_EQ(r.p[i].mc_error.mc_errnum, 0x4000Fu) << r.p[i].mc_class_name;
      ASSERT_NE(r.p[i].mc_error.mc_error_msg, nullptr);
      EXPECT_EQ(std::string(r.p[i].mc_error.mc_error_msg),
                "2610-414 Descriptions are not available for the resource class " + std::string(r.p[i].mc_class_name) + ".\n");
      EXPECT_EQ(r.p[i].mc_display_name, nullptr);
    }
    EXPECT_STREQ(r.p[1].mc_class_name, "ZEQ.TestGlobal");
    EXPECT_EQ(r.p[1].mc_properties, 0x800eu);
    EXPECT_STREQ(r.p[2].mc_class_name, "ZEQ.TestPlain");
  }
  {  // Resource persistent attributes, with the daemon's two added ones and every value type.
    Rsp<mc_qdef_pattr_rsp_t> r;
    // The 0 after the class name asks for resource attributes; a 1 in that place asks for class
    // attributes.
    ASSERT_EQ(mc_qdef_p_attribute_bp(s.h, &r.p, &r.n, 0, "ZEQ.TestRsrc", 0, nullptr, 0), 0);
    // Nine is the 7 declared attributes counted in the class answer plus the 2 that the daemon
    // adds, NodeNameList and ActivePeerDomain.
    EXPECT_EQ(r.n, 9u);
    const mc_qdef_pattr_rsp_t* a = find_attr(r, "Endpoint");
    ASSERT_TRUE(a);
    // The default value is a union, so the data type decides which member may be read. It is
    // checked before ptr_sd is followed.
    EXPECT_EQ(a->mc_data_type, KZ_SD_PTR);
    ASSERT_TRUE(a->mc_default_value.ptr_sd);
    ASSERT_EQ(a->mc_default_value.ptr_sd->count, 2u);
    EXPECT_STREQ(a->mc_default_value.ptr_sd->elements[0].value.ptr_char, "web");
    EXPECT_EQ(a->mc_default_value.ptr_sd->elements[1].value.val_int32, 80);
    ASSERT_EQ(a->mc_variety_count, 1u);
    EXPECT_EQ(a->mc_varieties[0].mc_low, 1u);
    EXPECT_EQ(a->mc_varieties[0].mc_high, 2u);
    a = find_attr(r, "Tags");
    ASSERT_TRUE(a && a->mc_default_value.ptr_array);
    ASSERT_EQ(a->mc_default_value.ptr_array->count, 2u);
    EXPECT_STREQ(a->mc_default_value.ptr_array->elements[1].ptr_char, "b");
    a = find_attr(r, "Peer");
    ASSERT_TRUE(a && a->mc_default_value.ptr_rsrc_handle);
    EXPECT_EQ(a->mc_default_value.ptr_rsrc_handle->header, 1);
    a = find_attr(r, "Port");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mc_default_value.val_int32, 80);
    a = find_attr(r, "NodeIDs");
    ASSERT_TRUE(a);
    // 0x1A here and 0x3A for NodeNameList below differ only in 0x20, the bit that marks an
    // attribute as public.
    EXPECT_EQ(a->mc_properties, 0x1Au) << "NodeIDs is not public; its node-name form is";
    EXPECT_STREQ(a->mc_display_name, "Node Identifiers");
    a = find_attr(r, "NodeNameList");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mc_attribute_id, 0x7FFFFFFF);
    EXPECT_EQ(a->mc_data_type, KZ_CHAR_PTR_ARRAY);
    EXPECT_EQ(a->mc_properties, 0x3Au);
    ASSERT_TRUE(a->mc_default_value.ptr_array);
    EXPECT_EQ(a->mc_default_value.ptr_array->count, 0u) << "an empty array default";
    EXPECT_STREQ(a->mc_display_name, "Node Name List");
    a = find_attr(r, "ActivePeerDomain");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mc_properties, 0x35u);
    EXPECT_STREQ(a->mc_group_name, "General");
    EXPECT_STREQ(a->mc_default_value.ptr_char, "");
  }
  {  // Without descriptions no text is given at all.
    Rsp<mc_qdef_pattr_rsp_t> r;
    const char* names[] = {"Owner"};
    // One name in the array and a count of 1 limit the answer to that attribute. The option drops
    // the texts only; the default value still comes back.
    ASSERT_EQ(mc_qdef_p_attribute_bp(s.h, &r.p, &r.n, MC_QDEF_OPTS_NODSCRP, "ZEQ.TestRsrc", 1, names, 1), 0);
    ASSERT_EQ(r.n, 1u);
    EXPECT_STREQ(r.p[0].mc_program_name, "Owner");
    EXPECT_EQ(r.p[0].mc_display_name, nullptr);
    EXPECT_EQ(r.p[0].mc_group_name, nullptr);
    EXPECT_EQ(r.p[0].mc_description, nullptr);
    EXPECT_STREQ(r.p[0].mc_default_value.ptr_char, "nobody");
  }
  {  // Dynamic attributes: ranges, expressions, structured initial values.
    Rsp<mc_qdef_dattr_rsp_t> r;
    ASSERT_EQ(mc_qdef_d_attribute_bp(s.h, &r.p, &r.n, 0, "ZEQ.TestRsrc", 0, nullptr, 0), 0);
    ASSERT_EQ(r.n, 5u);
    // The elements are addressed by position from here on, so these checks depend on the attribute
    // order in the definition of the test class. Adding an attribute before Load would shift them
    // all.
    EXPECT_STREQ(r.p[1].mc_program_name, "Load");
    EXPECT_EQ(r.p[1].mc_max_value.val_float64, 100.0);
    EXPECT_STREQ(r.p[1].mc_expression, "Load > 90");
    EXPECT_STREQ(r.p[1].mc_rearm_expression, "Load < 80");
    EXPECT_STREQ(r.p[1].mc_rearm_description, "description is not available");
    EXPECT_EQ(r.p[0].mc_rearm_description, nullptr) << "OpState has no re-arm description";
    EXPECT_EQ(r.p[3].mc_variable_type, 3u) << "Alarm is a quantum";
    ASSERT_TRUE(r.p[4].mc_init_value.ptr_sd);
    EXPECT_EQ(r.p[4].mc_init_value.ptr_sd->elements[0].value.val_float64, 0.5);
    EXPECT_EQ(r.p[4].mc_init_value.ptr_sd->elements[1].value.val_int64, -1);
  }
  {  // Actions: one element per class with every action asked for.
    Rsp<mc_qdef_actions_rsp_t> r;
    ASSERT_EQ(mc_qdef_actions_bp_1(s.h, &r.p, &r.n, 0, "ZEQ.TestRsrc", 0, nullptr, 0), 0);
    // The count is of classes, not actions: the actions sit in the mc_actions array of the single
    // element. A class without actions therefore still gives one element, with mc_action_count 0,
    // as the ZEQ.TestGlobal query shows.
    ASSERT_EQ(r.n, 1u);
    ASSERT_EQ(r.p[0].mc_action_count, 2u);
    EXPECT_STREQ(r.p[0].mc_actions[0].mc_program_name, "Restart");
    EXPECT_EQ(r.p[0].mc_actions[0].mc_permissions, 0x100u);
    EXPECT_EQ(r.p[0].mc_actions[0].mc_timeout, 60u);
    EXPECT_NE(r.p[0].mc_actions[0].mc_confirm_prompt, nullptr);
    EXPECT_EQ(r.p[0].mc_actions[1].mc_confirm_prompt, nullptr) << "Ping asks for no confirmation";
    Rsp<mc_qdef_actions_rsp_t> none;
    ASSERT_EQ(mc_qdef_actions_bp_1(s.h, &none.p, &none.n, 0, "ZEQ.TestGlobal", 0, nullptr, 0), 0);
    ASSERT_EQ(none.n, 1u);
    EXPECT_EQ(none.p[0].mc_action_count, 0u) << "a class without actions answers with none";
  }
  {  // Structured data: a command argument (one element, id 0, no name) and an action's input.
    Rsp<mc_qdef_sd_rsp_t> r;
    ASSERT_EQ(mc_qdef_sd_bp_1(s.h, &r.p, &r.n, 0, "ZEQ.TestRsrc", MC_SD_USAGE_DEFINE_ARG, nullptr, 0), 0);
    ASSERT_EQ(r.n, 1u);
    EXPECT_EQ(r.p[0].mc_id, 0);
    EXPECT_EQ(r.p[0].mc_program_name, nullptr);
    ASSERT_EQ(r.p[0].mc_element_count, 1u);
    EXPECT_STREQ(r.p[0].mc_sd_elements[0].mc_element_name, "Force");
    EXPECT_EQ(r.p[0].mc_sd_elements[0].mc_element_data_type, KZ_INT32);
    Rsp<mc_qdef_sd_rsp_t> in;
    ASSERT_EQ(mc_qdef_sd_bp_1(s.h, &in.p, &in.n, 0, "ZEQ.TestRsrc", MC_SD_USAGE_RSRC_ACTION_INPUT, nullptr, 0), 0);
    ASSERT_EQ(in.n, 1u) << "only Restart has an input";
    EXPECT_STREQ(in.p[0].mc_program_name, "Restart");
    EXPECT_STREQ(in.p[0].mc_sd_elements[0].mc_element_name, "Delay");
  }
  {  // Valid values of the resource attributes: ranges, texts, a structure's field, and none.
    Rsp<mc_qdef_valid_vals_rsp_t> r;
    ASSERT_EQ(mc_qdef_valid_values_bp_1(s.h, &r.p, &r.n, 0, "ZEQ.TestRsrc", MC_VV_USAGE_PATTR_RESOURCE, nullptr, 0), 0);
    // Unlike the attribute query, which returns nine, this one leaves out the two added attributes
    // unless they are named. Attributes without valid values keep their element with a count of 0,
    // so positions still match attribute ids: element 3 is attribute 3 and element 5 is Endpoint,
    // whose id is 5.
    ASSERT_EQ(r.n, 7u);
    EXPECT_EQ(r.p[0].mc_vv_count, 0u) << "Name has no valid values";
    ASSERT_EQ(r.p[3].mc_vv_count, 1u);
    EXPECT_EQ(r.p[3].mc_valid_values[0].mc_value.val_int32, 1);
    EXPECT_EQ(r.p[3].mc_valid_values[0].mc_high_value.val_int32, 65535);
    // Texts are listed one entry per value, whereas a numeric range takes a single entry with a
    // low and a high value.
    ASSERT_EQ(r.p[4].mc_vv_count, 2u);
    EXPECT_STREQ(r.p[4].mc_valid_values[1].mc_value.ptr_char, "b");
    ASSERT_EQ(r.p[5].mc_vv_count, 1u) << "Endpoint's Port field";
    // The index counts the fields of the structure from 0, so 1 is the second field, the one whose
    // default is 80 in the attribute query above.
    EXPECT_EQ(r.p[5].mc_valid_values[0].mc_sd_element_index, 1u);
    EXPECT_EQ(r.p[5].mc_valid_values[0].mc_high_value.val_int32, 1024);
    // The daemon's added attributes can be named too; they have none.
    Rsp<mc_qdef_valid_vals_rsp_t> added;
    const char* names[] = {"NodeNameList", "ActivePeerDomain"};
    ASSERT_EQ(mc_qdef_valid_values_bp_1(s.h, &added.p, &added.n, 0, "ZEQ.TestRsrc", MC_VV_USAGE_PATTR_RESOURCE, names, 2), 0);
    ASSERT_EQ(added.n, 2u);
    // NodeNameList was named first but has the higher id, 0x7FFFFFFF, so it comes second. The
    // answer follows ids, not the order of the names in the request.
    EXPECT_EQ(added.p[0].mc_id, 0x7FFFFFFE) << "ids in ascending order";
    EXPECT_EQ(added.p[1].mc_vv_count, 0u);
  }
}

TEST(TavdDefinitions, AnswersAreFinalOnlyAtTheEndAndMalformedQueriesGetTheirError) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // This client sends hand-built commands, so the test can see the single response records and
  // their final flags, which the library calls above do not show.
  CmdClient c(node.socket_path());
  ASSERT_TRUE(c.ok()) << node.logs();
  std::uint32_t all = c.id();
  auto a = c.run({qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, all, nullptr)});
  ASSERT_TRUE(a) << node.logs();
  // Responses are grouped by the command id chosen by the caller. That keeps the answers apart
  // when several commands go out in one group.
  const auto& recs = a->by_id[all];
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_FALSE(rsp_final(recs[0]));
  EXPECT_FALSE(rsp_final(recs[1]));
  EXPECT_TRUE(rsp_final(recs[2])) << "only the last class's answer ends the command";

  // One command with the error code it must get and the start of its message. The id is not stored
  // separately, because it can be read back from the command bytes.
  struct Case {
    Bytes cmd;
    std::uint32_t error;
    const char* message;
  };
  // Each command takes a fresh id, without which the answers of the group could not be told apart.
  // The first row gives the full text to prove that the class name is filled in; the others give
  // only the message number.
  std::vector<Case> cases = {
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, c.id(), "ZEQ.Nope"), 0x30002, "2610-301 The resource class name ZEQ.Nope is not defined.\n"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_P_ATTR, c.id(), ""), 0x30018, "2610-330"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_P_ATTR, c.id(), "ZEQ.TestGlobal", 1), 0x3002A, "2610-348"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_D_ATTR, c.id(), "ZEQ.TestPlain", 0), 0x30029, "2610-347"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_P_ATTR, c.id(), "ZEQ.TestRsrc", 0, {"Nope"}), 0x30025, "2610-343"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_SD, c.id(), "ZEQ.TestRsrc", 8), 0x30037, "2610-361"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_SD, c.id(), "ZEQ.TestRsrc", 9, {"Force"}), 0x30038, "2610-362"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_SD, c.id(), "ZEQ.TestRsrc", 10), 0x30039, "2610-363"},
      {qdef_cmd(tavp::MC_PMSG_CMD_QDEF_VV, c.id(), "ZEQ.TestRsrc", 6), 0x3003F, "2610-369"},
  };
  std::vector<Bytes> group;
  for (const Case& k : cases) group.push_back(k.cmd);
  auto b = c.run(group);
  ASSERT_TRUE(b) << node.logs();
  for (const Case& k : cases) {
    // Reads the id back from the command as it was sent, so the lookup cannot drift from the
    // table.
    std::uint32_t id = word_at(k.cmd, tavp::kOffCmdId);
    // A refused query gets exactly one record, and that record is also the final one. One bad
    // command does not stop the others in the group from being answered.
    ASSERT_EQ(b->by_id[id].size(), 1u) << k.message;
    const Bytes& r = b->by_id[id][0];
    EXPECT_EQ(rsp_error(r), k.error) << k.message;
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // scan the rest of the message.
    EXPECT_EQ(rsp_message(r).rfind(k.message, 0), 0u) << rsp_message(r);
    EXPECT_TRUE(rsp_final(r));
  }
}

TEST(TavdDefinitions, TextsComeInTheClientsLanguage) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // The catalogs are written while the daemon is already running, but before the first German
  // client connects.
  const std::string de = node.nls_dir() + "/de_DE.UTF-8/";
  // The numbers are the text ids that the definition refers to within set 1. Entries 1 and 2 come
  // back as the display name and description of the class, 12 as the group of the Name attribute
  // and 15 as its display name.
  write_bytes(de + "ZEQ.TestRsrc.cat",
              "$set 1\n1 Testressource\n2 Eine Klasse für Tests\n12 Allgemeines\n15 Ressourcenname\n16 Der Name der Ressource\n");
  // The daemon's own texts live in a separate catalog. Entry 51 is the unknown-class message,
  // where %1$s takes the class name, and 180 is the display name of NodeNameList. The doubled
  // backslash puts the two characters \n into the file, which come back as a real newline at the
  // end of the message; the plain \n only ends the catalog line.
  write_bytes(de + "kz_tav.cat",
              "$set 3\n51 2610-301 Die Klasse %1$s ist nicht definiert.\\n\n180 Knotennamen\n");

  // Both locales use the same daemon, German first. A text kept from the first client and wrongly
  // handed to the second would show up in the C pass.
  for (const char* locale : {"de_DE.UTF-8", "C"}) {
    bool german = std::strcmp(locale, "C") != 0;
    CmdClient c(node.socket_path(), locale_record(locale));
    ASSERT_TRUE(c.ok()) << node.logs();
    std::uint32_t cls = c.id(), attrs = c.id(), bad = c.id();
    auto a = c.run({qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, cls, "ZEQ.TestRsrc"),
                    qdef_cmd(tavp::MC_PMSG_CMD_QDEF_P_ATTR, attrs, "ZEQ.TestRsrc", 0, {"Name", "NodeNameList"}),
                    qdef_cmd(tavp::MC_PMSG_CMD_QDEF_CLASS, bad, "ZEQ.Nope")});
    ASSERT_TRUE(a) << locale;
    void* out = nullptr;
    std::uint32_t n = 0;
    // The raw records go through the library's own decoder, which allocates the array. It has to
    // be released with mc_free_response before out is used for the next decode.
    ASSERT_TRUE(kzmc::decode_qdef_class(a->by_id[cls], &out, &n));
    auto* c1 = static_cast<mc_qdef_rsrc_class_rsp_t*>(out);
    EXPECT_STREQ(c1->mc_display_name, german ? "Testressource" : "ZEQ.TestRsrc") << locale;
    EXPECT_STREQ(c1->mc_description, german ? "Eine Klasse für Tests" : "description is not available") << locale;
    mc_free_response(out);
    ASSERT_TRUE(kzmc::decode_qdef_pattr(a->by_id[attrs], &out, &n));
    ASSERT_EQ(n, 2u);
    auto* p = static_cast<mc_qdef_pattr_rsp_t*>(out);
    // The two elements come in id order, Name before NodeNameList. In the C locale the fallbacks
    // differ: a missing display name becomes the program name, a missing group becomes the fixed
    // sentence, and the daemon's own attribute has a built-in text.
    EXPECT_STREQ(p[0].mc_display_name, german ? "Ressourcenname" : "Name");
    EXPECT_STREQ(p[0].mc_group_name, german ? "Allgemeines" : "description is not available");
    EXPECT_STREQ(p[1].mc_display_name, german ? "Knotennamen" : "Node Name List") << "the daemon's own texts too";
    mc_free_response(out);
    EXPECT_EQ(rsp_message(a->by_id[bad][0]),
              german ? "2610-301 Die Klasse ZEQ.Nope ist nicht definiert.\n"
                     : "2610-301 The resource class name ZEQ.Nope is not defined.\n");
  }
}

// A changed definition file is read at the next start: a refresh reads the
// ACL file again and leaves the loaded definitions as they are.
TEST(TavdDefinitions, AChangedDefinitionIsReadAtTheNextStartNotAtARefresh) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // Kept to show later that the refresh was handled by the same process and not by a restart.
  int pid = node.pid();
  // A new version of the test class with one more class attribute, assembled now.
  std::string def = read_bytes(source_dir() + "/tests/tavd/classes/ZEQ.TestRsrc.def");
  ASSERT_FALSE(def.empty());
  // Appends a third class attribute behind Threshold and Owner, so the new version can be
  // recognised by the name list alone.
  def += "\nattribute persistent class Added\n  type int32\n  properties 0x30\n  texts 10 11\n  group 12 0\n  default 7\n";
  std::string work = node.tmp() + "/asm";
  write_bytes(work + "/ZEQ.TestRsrc.def", def);
  auto r = testctl::run(bin("cdefasm") + " -o " + work + " -i " + work + "/ids " + work + "/ZEQ.TestRsrc.def");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string installed = node.rmdefs_dir() + "/ZEQ.TestRsrc.cdef";
  std::string old_bytes = read_bytes(installed);
  // The new file is written under another name in the same directory and then renamed over the
  // installed one. The rename replaces the file in one step, so a reader finds either the whole
  // old file or the whole new one.
  std::string next = node.rmdefs_dir() + "/.next";
  write_bytes(next, read_bytes(work + "/ZEQ.TestRsrc.cdef"));
  fs::rename(next, installed);

  // Opens a new session on each call, because the daemon is stopped and started between calls and
  // an old session would not survive that. Any failure returns "<failed>", which cannot equal an
  // expected list, and leaves *n alone. Each name is followed by a space, hence the trailing space
  // in the expected strings.
  auto class_attrs = [&](std::uint32_t* n) {
    Session s;
    Rsp<mc_qdef_pattr_rsp_t> a;
    if (s.rc || mc_qdef_p_attribute_bp(s.h, &a.p, &a.n, 0, "ZEQ.TestRsrc", 1, nullptr, 0)) return std::string("<failed>");
    *n = a.n;
    std::string names;
    for (std::uint32_t i = 0; i < a.n; ++i) names += std::string(a.p[i].mc_program_name) + " ";
    return names;
  };
  std::uint32_t n = 0;
  EXPECT_EQ(class_attrs(&n), "Threshold Owner ") << "nothing changes before the refresh";
  EXPECT_EQ(node.opctl("refresh kztav").status, 0);
  EXPECT_EQ(class_attrs(&n), "Threshold Owner ") << "a refresh reloads no definition";
  EXPECT_EQ(node.pid(), pid);
  ASSERT_EQ(node.opctl("stop kztav").status, 0);
  // The stop request may return before the process is gone, so the test waits for the exit before
  // it starts the daemon again.
  ASSERT_TRUE(node.wait_for_exit());
  node.start_again();
  if (HasFatalFailure()) return;
  EXPECT_EQ(class_attrs(&n), "Threshold Owner Added ") << node.logs();
  (void)old_bytes;
}

TEST(TavdDefinitions, DamagedAndHostileDefinitionsAreRefusedAtStartWhileTheOthersLoad) {
  TavdNode node;
  // The hook damages the installed files before the daemon starts, so its first read already meets
  // them. An ASSERT in here returns only from the hook; the HasFatalFailure check after start() is
  // what ends the test.
  node.before_start = [](TavdNode& n) {
    std::string dir = n.rmdefs_dir();
    // Bad integrity word.
    std::string g = read_bytes(dir + "/ZEQ.TestGlobal.cdef");
    // Flipping one bit always changes the byte. The stored word is left as it was, so it no longer
    // matches the contents.
    g[g.size() - 3] ^= 0x01;
    write_bytes(dir + "/ZEQ.TestGlobal.cdef", g);
    // A manager name with '/', sealed so that only the name is judged.
    std::string p = read_bytes(dir + "/ZEQ.TestPlain.cdef");
    std::size_t at = p.find("PlainRM");
    ASSERT_NE(at, std::string::npos);
    // Turns PlainRM into Pl/inRM. The length stays the same, so no offset or size in the file is
    // disturbed.
    p[at + 2] = '/';
    reseal(p);
    write_bytes(dir + "/ZEQ.TestPlain.cdef", p);
    // Two more classes: a file cut short, and one whose class section lies beyond its end.
    std::string rsrc = read_bytes(dir + "/ZEQ.TestRsrc.cdef");
    // Drops the last 64 bytes but keeps the header unchanged, so it still describes the longer
    // file.
    write_bytes(dir + "/ZEQ.Short.cdef", rsrc.substr(0, rsrc.size() - 64));
    std::string far = rsrc;
    std::uint32_t sections = get_word(far, kz::cdef::hdr::kDsectCount);
    bool moved = false;
    for (std::uint32_t i = 0; i < sections && !moved; ++i) {
      // The section anchors follow the header directly, so anchor i starts at hdr::kSize + i *
      // anchor::kSize. The loop stops at the first class section.
      std::size_t an = kz::cdef::hdr::kSize + i * kz::cdef::anchor::kSize;
      if (get_word(far, an + kz::cdef::anchor::kType) == kz::cdef::kClass) {
        // An offset 4096 past the end is out of range whatever length the section has. Only the
        // word is replaced, so the file keeps its size and can be resealed.
        put_word(far, an + kz::cdef::anchor::kOffset, static_cast<std::uint32_t>(far.size() + 4096));
        moved = true;
      }
    }
    // If no class section were found, the file would be an unaltered copy and its refusal would
    // prove nothing about offsets.
    ASSERT_TRUE(moved);
    reseal(far);
    write_bytes(dir + "/ZEQ.Far.cdef", far);
    // Appends, so that the ids of the installed classes stay in the list beside the two new names.
    std::ofstream(n.install_dir() + "/cfg/kz_class_ids", std::ios::app) << "ZEQ.Short 210\nZEQ.Far 211\n";
  };
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;

  // Each refused file: 2610-218 with its test, the value and its path.
  std::string log = node.default_log();
  for (const char* want : {"Error data 3 ", "Error data 1 "})
    EXPECT_NE(log.find(std::string("2610-218 Internal error. ") + want), std::string::npos) << want << "\n" << log;
  // Looks for the full path of each refused file, so one logged refusal cannot stand in for
  // another.
  for (const char* file : {"ZEQ.TestGlobal.cdef.", "ZEQ.TestPlain.cdef.", "ZEQ.Short.cdef.", "ZEQ.Far.cdef."})
    EXPECT_NE(log.find(node.rmdefs_dir() + "/" + file), std::string::npos) << file << "\n" << log;
  Session s;
  ASSERT_EQ(s.rc, 0) << node.logs();
  Rsp<mc_qdef_rsrc_class_rsp_t> r;
  ASSERT_EQ(mc_qdef_resource_class_bp(s.h, &r.p, &r.n, MC_QDEF_OPTS_NODSCRP, nullptr), 0);
  // Five definition files were in place, the three installed and the two added. Four are refused,
  // and ZEQ.TestRsrc, which was only read as a source for the copies, remains.
  ASSERT_EQ(r.n, 1u) << "only the sound definition is loaded";
  EXPECT_STREQ(r.p[0].mc_class_name, "ZEQ.TestRsrc");
}

TEST(TavdDefinitions, TheSmallClientPrintsAClass) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // Without arguments the client prints every class. A class without descriptions has its message
  // printed but does not change the exit status from 0.
  auto r = testctl::run(bin("tavqdef"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("class ZEQ.TestRsrc id 200 properties 0x200e locator NodeNameList"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2610-414 Descriptions are not available for the resource class ZEQ.TestPlain."), std::string::npos);
  r = testctl::run(bin("tavqdef") + " -n ZEQ.TestRsrc");
  EXPECT_EQ(r.status, 0) << r.out;
  // These lines repeat values checked through the library in the first test, such as Endpoint's
  // default of "web" and 80 and the range 1..65535 of attribute 3. A change to the test class has
  // to be made in both places.
  for (const char* line : {"manager TestRM keys 1..1",
                           "resource persistent attribute Endpoint id 5 type sd properties 0x28 group 0 varieties 1..2 "
                           "default {string \"web\", int32 80}",
                           "resource dynamic attribute Load id 1 type float64 quantity",
                           "class action Rescan id 0 properties 0x3 timeout 600 permissions 0x200",
                           "define argument 0 Force type int32", "valid value of attribute 3 element 0: 1..65535"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("display"), std::string::npos) << "-n leaves out the texts";
  r = testctl::run(bin("tavqdef") + " ZEQ.Nope");
  // An unknown class is a failure for the client, unlike missing descriptions: the status is 1 and
  // the daemon's message still reaches the output.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("2610-301"), std::string::npos) << r.out;
}

}  // namespace
