// nodefleet_fake_mgmtsvr: the managed node's side of "ZEQ.ManagementServer"
// as the node fleet manager's tests need it. Its resources are kept by the
// framework; SyncData writes the request it got to FAKE_MGMTSVR_LOG (one line:
// each element as "<type>:<value>", arrays as "{a,b}") and answers with the
// pairs of FAKE_MGMTSVR_SYNC (lines "<id> s <text>" or "<id> u <number>"),
// after the leading element 0; DoPrepkpnode writes its address to the log.
// "ZEQ.PeerDomain" and "ZEQ.PeerNode": resources kept by the framework whose
// dynamic OpState is read from FAKE_PEER_STATES at each query (lines
// "<Name> <number>", or "<Name> gone": the manager ends while it is asked, so
// the daemon answers the query with an error); a name the file does not list
// is offline (2).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/norq_rmf2v/rm_class_table.h"
#include "platform/norq_rmf2v/rm_manager_main.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace {

// Both attribute tables point at this one value for Variety, so it must live as long as they do.
const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();

// A row's position is its attribute id, and the masks in the class definition count bits by it:
// 0x62 is bits 1, 5 and 6, which are ResourceHandle, Variety and NodeIDs. A row put in between
// shifts these ids, so the masks and the row count of 7 must change with it.
const RMPersAttrDefs kPersRsrc[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {0x02}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {0x02}},
    {"Hostname", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, {0x02}},
    {"ManagerType", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, {0x02}},
    {"NodeNameList", KZ_CHAR_PTR_ARRAY, nullptr, nullptr, 0, 0x0b, {0x02}},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, {0x02}},
    {"NodeIDs", KZ_UINT64, nullptr, nullptr, 0, 0x32, {0x02}},
};
// Each action table has a single row, so both actions have id 0 in their own table; the two invoke
// methods test for that number.
const RMActionDefs kRsrcActions[] = {{"SyncData", nullptr, nullptr, 0x2, {0x02}}};
const RMActionDefs kClassActions[] = {{"DoPrepkpnode", nullptr, nullptr, 0x2, {0x02}}};
const RMClassDef kDef = {
    "ZEQ.ManagementServer", 0x0e,
    {0x62, 0x00},  // not allowed at define: ResourceHandle, Variety, NodeIDs
    {0x01, 0x00},  // required: Name
    {0x03, 0x00},
    nullptr, 0, kPersRsrc, 7, nullptr, 0, nullptr, 0, kClassActions, 1, kRsrcActions, 1,
};

// Gives one element as its numeric type, a colon and its value. Null texts are written as empty
// and a null array as "{}", so an array of "a" and a null reads "{a,}". A type without a case here
// still shows its number, followed by "?".
std::string element_text(const kz_sd_element_t& e) {
  std::ostringstream o;
  o << e.type << ":";
  switch (e.type) {
    case KZ_INT32: o << e.value.val_int32; break;
    case KZ_UINT32: o << e.value.val_uint32; break;
    case KZ_CHAR_PTR: o << (e.value.ptr_char ? e.value.ptr_char : ""); break;
    case KZ_CHAR_PTR_ARRAY: {
      o << "{";
      for (std::uint32_t i = 0; e.value.ptr_array && i < e.value.ptr_array->count; ++i)
        o << (i ? "," : "") << (e.value.ptr_array->elements[i].ptr_char ? e.value.ptr_array->elements[i].ptr_char : "");
      o << "}";
      break;
    }
    default: o << "?";
  }
  return o.str();
}

// The stream is opened for appending and closed again within the statement, so each line is in the
// file before the request is answered.
void log_line(const std::string& line) {
  if (const char* p = std::getenv("FAKE_MGMTSVR_LOG")) std::ofstream(p, std::ios::app) << line << "\n";
}

// With a null input the line is just the action's name.
std::string request_text(const char* what, const kz_structured_data_t* in) {
  std::string line = what;
  for (std::uint32_t i = 0; in && i < in->count; ++i) line += " " + element_text(in->elements[i]);
  return line;
}

class MgmtSvrRcp : public norq_rmf2v::RMRcp {
 public:
  using RMRcp::RMRcp;
  void invokeAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override {
    // Only SyncData is answered here; other ids keep the framework's behaviour.
    if (actionId != 0) return RMRcp::invokeAction(rsp, actionId, input);
    log_line(request_text("SyncData", input));
    // The vector zeroes its first element, so setting the type is enough to make it the leading
    // number 0. Each pair adds two elements after it: three pairs make an answer of seven.
    std::vector<kz_sd_element_t> out(1);
    out[0].type = KZ_UINT32;
    std::vector<std::string> texts;
    std::string line;
    // A stream cannot be opened from a null name, so an unset variable is replaced by a path that
    // is not expected to exist. The loop then reads nothing and the answer is the leading element
    // alone.
    std::ifstream in(std::getenv("FAKE_MGMTSVR_SYNC") ? std::getenv("FAKE_MGMTSVR_SYNC") : "/nonexistent");
    std::vector<std::pair<std::int32_t, std::pair<char, std::string>>> pairs;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::int32_t id;
      char kind;
      std::string rest;
      // Lines that do not begin with a number and a kind, blank ones included, are skipped.
      if (!(f >> id >> kind)) continue;
      // The rest of the line is taken whole, so a text may hold spaces: "3 s node one" gives id 3
      // and "node one". A line that ends after its kind gives an empty text.
      std::getline(f >> std::ws, rest);
      pairs.push_back({id, {kind, rest}});
    }
    // The answer keeps pointers into these strings. Without the reserve a growing vector would
    // move them, and the pointers taken earlier would dangle.
    texts.reserve(pairs.size());
    for (auto& [id, v] : pairs) {
      kz_sd_element_t k{};
      k.type = KZ_INT32;
      k.value.val_int32 = id;
      out.push_back(k);
      kz_sd_element_t e{};
      if (v.first == 's') {
        texts.push_back(v.second);
        e.type = KZ_CHAR_PTR;
        e.value.ptr_char = texts.back().data();
      } else {
        // Any kind other than "s" is taken as a number, and a value that is not numeric becomes 0.
        e.type = KZ_UINT32;
        e.value.val_uint32 = static_cast<std::uint32_t>(std::strtoul(v.second.c_str(), nullptr, 10));
      }
      out.push_back(e);
    }
    std::vector<unsigned char> block(KZ_SD_SIZE(out.size()));
    auto* sd = reinterpret_cast<kz_structured_data_t*>(block.data());
    sd->count = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) sd->elements[i] = out[i];
    // The block and the texts it points to are locals that live until the method returns, so they
    // are valid through both calls. The data has to go out before the response is completed.
    rsp->ActionResponse(actionId, sd);
    rsp->ResponseComplete();
  }
};

const RMPersAttrDefs kPeerPers[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {0x02}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {0x02}},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, {0x02}},
    {"NodeIDs", KZ_UINT64, nullptr, nullptr, 0, 0x32, {0x02}},
};
// Dynamic attributes are numbered apart from the persistent ones: OpState is id 0 here, while id 0
// in the table above is Name.
const RMDynAttrDefs kPeerDyn[] = {{"OpState", KZ_UINT32, nullptr, TAV_STATE, 0x20, {0x02}}};
// The mask 0x0e is bits 1 to 3 of the peer table, ResourceHandle, Variety and NodeIDs, and 0x01 is
// Name. The domain and node definitions share both tables and differ only in the class name.
const RMClassDef kPeerDomainDef = {
    "ZEQ.PeerDomain", 0x0e, {0x0e, 0x00}, {0x01, 0x00}, {0x03, 0x00},
    nullptr, 0, kPeerPers, 4, nullptr, 0, kPeerDyn, 1, nullptr, 0, nullptr, 0,
};
const RMClassDef kPeerNodeDef = {
    "ZEQ.PeerNode", 0x0e, {0x0e, 0x00}, {0x01, 0x00}, {0x03, 0x00},
    nullptr, 0, kPeerPers, 4, nullptr, 0, kPeerDyn, 1, nullptr, 0, nullptr, 0,
};

class PeerRcp : public norq_rmf2v::RMRcp {
 public:
  // Finds the resource's name among the values it is created with; id 0 is Name. Nothing else sets
  // name_, so a later change of the attribute does not alter which line of the states file
  // applies. Without a usable name it stays empty, matches no line and reads as offline.
  PeerRcp(const kz_resource_handle_t* handle, norq_rmf2v::RMRccp* rccp, const rm_attribute_value* values,
          unsigned count)
      : RMRcp(handle, rccp, values, count) {
    for (unsigned i = 0; i < count; ++i)
      if (values[i].rm_attribute_id == 0 && values[i].rm_data_type == KZ_CHAR_PTR && values[i].rm_value.ptr_char)
        name_ = values[i].rm_value.ptr_char;
  }
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override {
    if (!rsp) return;
    std::string state = "2";
    // The file is opened anew at each query, so a test can change a state while the manager runs.
    std::ifstream in(std::getenv("FAKE_PEER_STATES") ? std::getenv("FAKE_PEER_STATES") : "/nonexistent");
    std::string name, value;
    // Names and values are split at white space, so a name with a space cannot be matched. When a
    // name is listed twice, the last line wins.
    while (in >> name >> value)
      if (name == name_) state = value;
    for (unsigned i = 0; i < count; ++i) {
      if (ids[i] != 0) continue;
      // _Exit ends the process without running destructors or exit handlers, so no answer leaves
      // first. The test comes after the id check, so a query that does not ask for OpState leaves
      // the manager running.
      if (state == "gone") std::_Exit(3);
      rm_attribute_value v{0, KZ_UINT32, {}};
      v.rm_value.val_uint32 = static_cast<std::uint32_t>(std::strtoul(state.c_str(), nullptr, 10));
      rsp->AttributeValueResponse(&v, 1);
    }
  }

 private:
  std::string name_;
};

// One class serves both peer definitions; the one passed in decides which resource class it stands
// for.
class PeerRccp : public norq_rmf2v::RMRccp {
 public:
  PeerRccp(const RMClassDef* def, norq_rmf2v::RMRmcp* rmcp) : RMRccp(def, rmcp, 0) {}
  // Overriding one createRCP hides the base's other overloads of that name, which the using
  // declaration below brings back.
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override {
    return new PeerRcp(handle, this, values, count);
  }
  using RMRccp::createRCP;
};

class MgmtSvrRccp : public norq_rmf2v::RMRccp {
 public:
  explicit MgmtSvrRccp(norq_rmf2v::RMRmcp* rmcp) : RMRccp(&kDef, rmcp, 0) {}
  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override {
    return new MgmtSvrRcp(handle, this, values, count);
  }
  using RMRccp::createRCP;
  // Completes the request without sending any data, so the log line is the only trace of what was
  // asked.
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override {
    if (actionId != 0) return RMRccp::invokeClassAction(rsp, actionId, input);
    log_line(request_text("DoPrepkpnode", input));
    rsp->ResponseComplete();
  }
};

norq_rmf2v::RMRccp* make_class(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) { return new MgmtSvrRccp(rmcp); }
norq_rmf2v::RMRccp* make_domain(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) {
  return new PeerRccp(&kPeerDomainDef, rmcp);
}
norq_rmf2v::RMRccp* make_node(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) {
  return new PeerRccp(&kPeerNodeDef, rmcp);
}

// Ties each class name to the function that builds it. The names repeat those in the class
// definitions, so a rename has to be made in both places.
const norq_rmf2v::RMClassEntry kClasses[] = {
    {"ZEQ.ManagementServer", make_class}, {"ZEQ.PeerDomain", make_domain}, {"ZEQ.PeerNode", make_node}};

class Rmcp : public norq_rmf2v::RMClassTableRmcp {
 public:
  Rmcp() : RMClassTableRmcp("FakeMgmtSvr", kClasses) {}
  // The cleanup runs here, while the object is still a whole Rmcp and its base parts have not been
  // destroyed.
  ~Rmcp() override { cleanup(); }
};

const norq_base::CTraceCategory kTraceCategories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}};

class FakeMgmtSvr : public norq_rmf2v::RMManager {
 public:
  // The trace specifications select by category name, so "Errors" must match the table above, and
  // the category count must match its two rows.
  FakeMgmtSvr()
      : RMManager({.name = "FakeMgmtSvr", .traceSize = 0x40000, .fullTraceSize = 0x100000,
                   .traceSpec = "*:Errors=255", .fullTraceSpec = "*:*=255", .traceId = "_FMS",
                   .traceCategories = kTraceCategories, .traceCategoryCount = 2, .requestThreads = 2}) {}

 protected:
  norq_rmf2v::RMRmcp* makeControlPoint() override { return new Rmcp(); }
};

}  // namespace

int main(int argc, char** argv) { return FakeMgmtSvr().main(argc, argv); }
