// The resource command library's definition cache against definitions whose
// elements carry errors, as a daemon may answer them: the attribute-list
// expansion takes only names whose definition has no error, and the errors
// of a structured-data definition set are told once, when the set is
// fetched, not again by each later lookup in the cached set. The client
// library's definition queries are replaced at link time (--wrap) by the
// fixed answers below; nothing else of the client library runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_frame.h"
#include "mccli/lib/mccli_output.h"

namespace {

constexpr unsigned kSomeError = 0x40005;

// Definition queries answered, by kind.
int g_sd_queries = 0;

template <class T>
T* array_of(std::size_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

char* text(const char* s) { return strdup(s); }

std::string stderr_of(const std::function<void()>& fn) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  int saved = ::dup(2);
  ::dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(tmp);
  std::string s;
  char b[512];
  std::size_t n;
  while ((n = std::fread(b, 1, sizeof b, tmp)) > 0) s.append(b, n);
  std::fclose(tmp);
  return s;
}

}  // namespace

// The class ZEQ.T: persistent attributes A (valid) and B (an element with an
// error), dynamic attributes Q (valid, a quantum) and D (an error); the
// structured-data definitions of its resource attributes hold one element
// with an error besides the valid definition of A. The client library's
// functions have C++ linkage: each stand-in is named after the wrapped
// function's symbol.
extern "C" {

int __wrap__Z27mc_qdef_resource_class_bp_1jPP24mc_qdef_rsrc_class_rsp_tPjjPKc(mc_sess_hndl_t, mc_qdef_rsrc_class_rsp_t** rsp, std::uint32_t* count,
                                       std::uint32_t, const char*) {
  auto* c = array_of<mc_qdef_rsrc_class_rsp_t>(1);
  c[0].mc_class_name = text("ZEQ.T");
  c[0].mc_class_id = 300;
  *rsp = c;
  *count = 1;
  return 0;
}

int __wrap__Z24mc_qdef_p_attribute_bp_1jPP19mc_qdef_pattr_rsp_tPjjPKciPKS4_j(mc_sess_hndl_t, mc_qdef_pattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t,
                                    const char*, int, const char* const*, std::uint32_t) {
  auto* a = array_of<mc_qdef_pattr_rsp_t>(2);
  a[0].mc_program_name = text("A");
  a[0].mc_data_type = KZ_UINT32;
  a[1].mc_program_name = text("B");
  a[1].mc_data_type = KZ_UINT32;
  a[1].mc_error.mc_errnum = kSomeError;
  *rsp = a;
  *count = 2;
  return 0;
}

int __wrap__Z24mc_qdef_d_attribute_bp_1jPP19mc_qdef_dattr_rsp_tPjjPKciPKS4_j(mc_sess_hndl_t, mc_qdef_dattr_rsp_t** rsp, std::uint32_t* count, std::uint32_t,
                                    const char*, int, const char* const*, std::uint32_t) {
  auto* d = array_of<mc_qdef_dattr_rsp_t>(2);
  d[0].mc_program_name = text("Q");
  d[0].mc_data_type = KZ_UINT32;
  d[0].mc_variable_type = 3;
  d[1].mc_program_name = text("D");
  d[1].mc_data_type = KZ_UINT32;
  d[1].mc_error.mc_errnum = kSomeError;
  *rsp = d;
  *count = 2;
  return 0;
}

int __wrap__Z15mc_qdef_sd_bp_1jPP16mc_qdef_sd_rsp_tPjjPKc13mc_sd_usage_tPKS4_j(mc_sess_hndl_t, mc_qdef_sd_rsp_t** rsp, std::uint32_t* count, std::uint32_t, const char*,
                           mc_sd_usage_t usage, const char* const*, std::uint32_t) {
  ++g_sd_queries;
  auto* sd = array_of<mc_qdef_sd_rsp_t>(2);
  sd[0].mc_program_name = text("A");
  sd[0].mc_usage = usage;
  sd[1].mc_program_name = text("S");
  sd[1].mc_usage = usage;
  sd[1].mc_error.mc_errnum = kSomeError;
  sd[1].mc_error.mc_error_msg = text("the definition of S cannot be read");
  *rsp = sd;
  *count = 2;
  return 0;
}

// The answers above are left to the process's end.
void __wrap__Z18mc_free_response_1Pv(void*) {}

}  // extern "C"

namespace {

class Definitions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NLSPATH", "/nonexistent/%N", 1);
    mccli_set_progname("cmd");
    mccli_set_phase(2);
    mccli_set_output_delimiter("::");
    mccli_set_operand("Op");
    g_sd_queries = 0;
  }
  void TearDown() override { mccli_release_definitions(); }
  mc_sess_hndl_t session = 1;
};

TEST_F(Definitions, TheExpansionTakesOnlyNamesWhoseDefinitionHasNoError) {
  struct Case {
    std::vector<std::string> names;
    unsigned flags;
    int rc;
    std::vector<std::string> listed;
    std::string records;  // what standard error holds
  } cases[] = {
      {{"A", "B"}, 0, -1, {"A"}, "ERROR::Op::5::::0::cmd: 2612-018 Attribute name B is not a valid attribute name.\n"},
      {{"Q", "D", "A"}, 0, -1, {"Q", "A"},
       "ERROR::Op::5::::0::cmd: 2612-018 Attribute name D is not a valid attribute name.\n"},
      {{"*"}, MCCLI_EXPAND_WILDCARDS, 0, {"A", "Q"}, ""},
      {{"*", "D"}, MCCLI_EXPAND_WILDCARDS, -1, {},
       "ERROR::Op::5::::0::cmd: 2612-018 Attribute name D is not a valid attribute name.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.names;
    std::vector<char*> names;
    for (std::string& n : storage) names.push_back(n.data());
    char** expanded = nullptr;
    unsigned n = 0;
    int rc = 0;
    std::string err = stderr_of([&] {
      rc = mccli_expand_res_attr_list(session, "ZEQ.T", c.flags, names.data(), static_cast<unsigned>(names.size()),
                                      &expanded, &n);
    });
    SCOPED_TRACE(c.names.size() > 1 ? c.names[0] + "," + c.names[1] : c.names[0]);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(err, c.records);
    std::vector<std::string> listed(expanded, expanded + n);
    EXPECT_EQ(listed, c.listed);
    if (expanded && expanded != names.data()) std::free(expanded);
  }
}

TEST_F(Definitions, AStructureDefinitionsErrorIsToldWhenTheSetIsFetchedNotAtEachLookup) {
  mc_qdef_sd_rsp_t* def = nullptr;
  int rc = 0;
  std::string first = stderr_of([&] { rc = mccli_get_sd_def(session, "ZEQ.T", MC_SD_USAGE_PATTR_RESOURCE, 0, "A", &def); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(first, "ERROR::Op::1::mc_qdef_sd_bp::262149::the definition of S cannot be read\n");
  // The next operand finds A in the cached set; S stays without a definition.
  mccli_set_operand("Op2");
  std::string later = stderr_of([&] {
    EXPECT_EQ(mccli_get_sd_def(session, "ZEQ.T", MC_SD_USAGE_PATTR_RESOURCE, 0, "A", &def), 0);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->mc_program_name, "A");
    EXPECT_EQ(mccli_get_sd_def(session, "ZEQ.T", MC_SD_USAGE_PATTR_RESOURCE, 0, "S", &def), -1);
  });
  EXPECT_EQ(later, "") << "the set's error was told once";
  EXPECT_EQ(g_sd_queries, 1);
}

}  // namespace
