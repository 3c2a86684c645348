/*
 * Decides whether two communication groups reach each other by pinging from one group's subnets to
 * the other's. doCGConnectivityTest picks the source group, runs the local ping test if this node
 * has an address there, and then sends one TestConnectivityOp for each remaining source subnet. An
 * op packs its addresses into structured data with PingRequest; the form of doCGPingTest that
 * takes structured data unpacks the same layout and calls the local test. The first negative
 * answer settles the result as 0.
 */
#include "domainmgrd/remote/connectivity.h"

#include <algorithm>
#include <map>

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/ping/ping_collection.h"
#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/netif_records.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Null entries are dropped, and a wrong type or null array gives an empty list, so the caller sees
// no error for a malformed element.
std::vector<std::string> strings_of(const kz_sd_element_t& e) {
  std::vector<std::string> out;
  if (e.type != KZ_CHAR_PTR_ARRAY || !e.value.ptr_array) return out;
  for (std::uint32_t i = 0; i < e.value.ptr_array->count; ++i)
    if (const char* s = e.value.ptr_array->elements[i].ptr_char) out.push_back(s);
  return out;
}

// A structured data of string arrays, in one block the caller frees.
struct PingRequest {
  std::vector<std::vector<const char*>> lists;
  std::vector<std::vector<unsigned char>> arrays;
  std::vector<unsigned char> sd;
  // The arrays point at the characters of the strings in `elements` without copying them, and the
  // result points into this object's buffers. Both must stay alive and unchanged until the request
  // is finished.
  kz_structured_data_t* build(const std::vector<std::vector<std::string>>& elements) {
    lists.clear();
    arrays.clear();
    for (const auto& e : elements) {
      std::vector<unsigned char> a(KZ_ARRAY_SIZE(e.size()), 0);
      auto* arr = reinterpret_cast<kz_array_t*>(a.data());
      arr->count = static_cast<std::uint32_t>(e.size());
      for (std::size_t i = 0; i < e.size(); ++i) arr->elements[i].ptr_char = const_cast<char*>(e[i].c_str());
      arrays.push_back(std::move(a));
    }
    sd.assign(KZ_SD_SIZE(elements.size()), 0);
    auto* s = reinterpret_cast<kz_structured_data_t*>(sd.data());
    s->count = static_cast<std::uint32_t>(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      s->elements[i].type = KZ_CHAR_PTR_ARRAY;
      s->elements[i].value.ptr_array = reinterpret_cast<kz_array_t*>(arrays[i].data());
    }
    return s;
  }
};

}  // namespace

int doCGPingTest(const std::vector<std::string>& sources, const std::vector<std::vector<std::string>>& targets) {
  if (targets.empty()) return 0;
  for (const auto& t : targets) {
    if (t.empty()) continue;
    PingCollection c;
    // An address listed twice is pinged once; the index kept with the target is that of its first
    // place in the list.
    for (std::size_t i = 0; i < t.size(); ++i)
      if (!c.findTarget(t[i].c_str())) c.addTarget(t[i].c_str(), nullptr, static_cast<int>(i));
    if (c.getNumTargets() == 0) continue;
    if (c.initPing(0, 0, 0) < 0)
      throw norq_rmf::RMOperError("PeerDomainRccp::doCGPingTest", __LINE__, __FILE__, "initPing", errno);
    bool seen = false;
    while (!c.IsPingComplete() && !seen) {
      PingTarget* r = c.doPingReceive(nullptr);
      // A reply counts only if it comes from a target of this subnet and arrived at one of the
      // source addresses; otherwise a path over some other network would pass the test. The
      // comparison is by text, so both sides must write an address the same way.
      if (r && std::find(t.begin(), t.end(), std::string(r->response.RespAddr)) != t.end() &&
          std::find(sources.begin(), sources.end(), std::string(r->response.DstAddr)) != sources.end())
        seen = true;
    }
    c.termPing();
    // One reply is enough for a subnet, but every subnet with targets needs one, so the first
    // silent subnet ends the test.
    if (!seen) return 0;
  }
  return 1;
}

int doCGPingTest(const kz_structured_data_t* request) {
  if (!request || request->count < 2) return 0;
  std::vector<std::string> sources = strings_of(request->elements[0]);
  std::vector<std::vector<std::string>> targets;
  for (std::uint32_t k = 1; k < request->count; ++k) targets.push_back(strings_of(request->elements[k]));
  return doCGPingTest(sources, targets);
}

void TestConnectivityOp::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void*) {
  setActionErrorCode(0);
  // Kept for handleCallback, which has no error list among its parameters.
  errors_ = errors;
  std::vector<std::vector<std::string>> elements;
  elements.push_back(sources_);
  for (const auto& t : targets_) elements.push_back(t);
  PingRequest req;
  kz_structured_data_t* sd = req.build(elements);
  TAVACInvokeClassActionRequestV1 r("ZEQ.PeerDomain", "TestNetConnectivity", nullptr, 0, sd);
  try {
    session->submitRequest(&r, static_cast<TAVACCallbackBaseV1*>(this));
    // A request that failed without an error of its own is still an error
    // of the test, not an answer that the groups do not reach each other.
    raise_request_error("TestConnectivityOp::doOperation", r);
  } catch (const std::exception& e) {
    record_target_failure(this, errors, e);
    return;
  }
  // The callback may have set TGT_FAILING or TGT_DONE already; only a target still running is
  // finished here, so a failure is not overwritten.
  if (getState() == TGT_RUNNING) setState(TGT_DONE);
}

int TestConnectivityOp::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  if (r->mc_error.mc_errnum != 0) {
    setActionErrorCode(r->mc_error.mc_errnum);
    norq_rmf::RMRspError rsp{static_cast<int>(r->mc_error.mc_errnum), r->mc_error.mc_error_msg, nullptr, 0, 0, 0};
    cu_error_t* e = DMGMapRspToError(rsp, 1);
    if (e && errors_) errors_->addError(getName(), e);
    cu_rel_error_1(e);
    setState(TGT_FAILING);
    return 0;
  }
  const kz_structured_data_t* sd = r->mc_data;
  // Anything but a non-zero uint32 in element 0, including an empty answer, means "not reached"
  // and is not an error.
  status_ = sd && sd->count > 0 && sd->elements[0].type == KZ_UINT32 && sd->elements[0].value.val_uint32 != 0 ? 1 : 0;
  setState(TGT_DONE);
  return 0;
}

int doCGConnectivityTest(const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& all, std::uint64_t local) {
  int la = -1, lb = -1;
  std::vector<std::size_t> sa = getSubnetsInCG(a, all, local, &la), sb = getSubnetsInCG(b, all, local, &lb);
  if (sa.empty() || sb.empty()) return 0;
  // This node's own subnet costs no remote request, so it is left out of the count. With 3 subnets
  // in a, one of them local, and 2 in b, none local, both counts are 2; a tie makes b the source.
  std::size_t ra = sa.size() - (la >= 0 ? 1 : 0), rb = sb.size() - (lb >= 0 ? 1 : 0);
  bool aSource = ra < rb;
  const CGInfo& src = aSource ? a : b;
  const CGInfo& dst = aSource ? b : a;
  const std::vector<std::size_t>& ss = aSource ? sa : sb;
  const std::vector<std::size_t>& ds = aSource ? sb : sa;
  int localIdx = aSource ? la : lb;
  std::vector<std::vector<std::string>> targets;
  for (std::size_t d : ds) targets.push_back(getIPAddrsInSubnet(dst, all, d));
  int result = 1;
  if (localIdx >= 0) result = doCGPingTest(getLclIpAddrInCG(src, all, local), targets);
  if (result != 1) return result;
  TAVTargetVector v(4);
  std::vector<TestConnectivityOp*> ops;
  for (std::size_t k = 0; k < ss.size(); ++k) {
    // The local ping test above has covered this subnet.
    if (static_cast<int>(k) == localIdx) continue;
    const NetIfInfo& rep = all[ss[k]];
    std::vector<std::string> sources = getIPAddrsInSubnet(src, all, ss[k]);
    auto* op = new TestConnectivityOp(rep.subnetId.c_str(), sources, targets);
    // Any interface of a node on that subnet reaches the node.
    for (const std::string& s : sources)
      for (const NetIfInfo& i : all)
        if (i.ipAddr == s)
          for (const NetIfInfo& j : all)
            if (j.nodeId == i.nodeId && !j.deleted() && !op->matchIpAddr(j.ipAddr.c_str()))
              op->addIpAddr(j.ipAddr.c_str(), mapIpAddrType(j));
    v.addTarget(op);
    ops.push_back(op);
  }
  // The only source subnet was this node's own, so the local result stands.
  if (ops.empty()) return result;
  v.doParallelOperation(nullptr, "TestConnectivityOp");
  // Errors are looked at before the statuses, because an op that failed also has status 0 and
  // would pass for a plain "not reached".
  if (v.getNumErrors() > 0) {
    struct Held {
      cu_error_t* e;
      ~Held() { cu_rel_error_1(e); }
    } first{v.getError(0)};
    if (first.e) DMGException("PeerDomainRccp::doCGConnectivityTest", __LINE__, __FILE__, first.e);
  }
  for (TestConnectivityOp* op : ops)
    if (op->getConnectivityStatus() == 0) return 0;
  return result;
}

}  // namespace dmg
