/*
 * Parses three small keyword texts in memory and turns them into one line-oriented list. Each text
 * is walked by its own Reader, which keeps the first error it meets; the errors are looked at only
 * after all the parsing, so no output is begun from bad input. Topology lines build up a vector of
 * networks, and an attribute or adapter line belongs to the network opened last. Output goes
 * through add, whose false result skips what follows. machine_list_ids reads back the first two
 * lines the builder writes, so both must change together.
 */
#include "subsysctl/lib/machine_list.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace subsysctl {

namespace {

constexpr std::size_t kMaxLine = 1023;
constexpr std::size_t kMaxItems = 4096;

struct Network {
  std::string name, type = "ip", nimExec, nimPar;
  long freq = 1, sens = 4, srcRouting = 1, bcast = 1;
  std::vector<std::string> adapters;
};

// Takes at most ten characters, which a 64-bit long always holds, and leaves the output alone on
// failure. strtol lets a sign through, so "-5" gives -5 and callers that need a range check it
// themselves.
bool number(const std::string& s, long* out) {
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end) return false;
  *out = v;
  return true;
}

bool safe_word(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  // The unsigned loop variable matters: bytes from 0x80 up pass, where a signed char would make
  // them negative and refuse them as control characters.
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

struct Reader {
  std::string file, error;
  std::istringstream in;
  int line_no = 0;
  Reader(const std::string& name, const std::string& text) : file(name), in(text) {}
  // The next non-empty line as its keyword and the rest; false at the end.
  bool next(std::string* key, std::string* rest) {
    std::string line;
    while (std::getline(in, line)) {
      ++line_no;
      // Gives false just as the end of the text does, so the error field is what tells the two
      // apart.
      if (line.size() > kMaxLine) return fail("line too long"), false;
      std::size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      std::size_t e = line.find_first_of(" \t", b);
      *key = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
      std::size_t r = e == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", e);
      *rest = r == std::string::npos ? "" : line.substr(r);
      while (!rest->empty() && (rest->back() == ' ' || rest->back() == '\t' || rest->back() == '\r')) rest->pop_back();
      return true;
    }
    return false;
  }
  void fail(const std::string& why) {
    if (error.empty()) error = file + ":" + std::to_string(line_no) + ": " + why;
  }
};

bool add(std::string& out, const std::string& line, std::string* error) {
  // The limit counts the newline: 79 characters pass, 80 fail. A refused line leaves the list as
  // it was.
  if (line.size() + 1 > 80) {
    *error = "machines list line too long: " + line;
    return false;
  }
  out += line + "\n";
  return true;
}

}  // namespace

BuildResult build_machine_list(const std::string& pulsarInfo, const std::string& clusterInfo,
                               const std::string& topologyInfo, long instance, long configId) {
  BuildResult r;
  std::string key, rest;
  long logLength = -1, fixedPri = -1;
  unsigned pins = 0;
  bool pinDefault = false;
  bool domainManager = false;
  Reader p("pulsar.info", pulsarInfo);
  while (p.next(&key, &rest)) {
    long v = 0;
    if (key == "REALM" || key == "PORT") continue;
    // The domain manager's environment ("hwcfg") puts the daemon in its no-quiesce
    // mode: a refresh is applied at once with a 10 s grace period, where the
    // quiescent wait and grace of a stand-alone daemon (20 s each) leave the
    // domain blind to a member's failure for most of a minute after every change.
    if (key == "ENVIRONMENT") {
      std::string e;
      for (char ch : rest) e += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      domainManager = e == "hwcfg" || e == "domainmgr";
      continue;
    }
    // A value that does not parse falls through the chain, so "FIXED_PRI x" is reported as an
    // unknown line.
    if (key == "FIXED_PRI" && number(rest, &v)) fixedPri = v;
    else if (key == "LOGFILELEN" && number(rest, &v)) logLength = v;
    else if (key == "PIN") {
      // The regions collect as bits, so "TEXT STACK" gives 5; DEFAULT on any PIN line overrides
      // them when the list is written.
      std::istringstream w(rest);
      for (std::string x; w >> x;) {
        if (x == "DEFAULT") pinDefault = true;
        else if (x == "TEXT") pins |= 1;
        else if (x == "DATA") pins |= 2;
        else if (x == "STACK") pins |= 4;
        else p.fail("unknown region " + x);
      }
    } else p.fail("unknown line " + key);
  }
  Reader c("cluster.info", clusterInfo);
  while (c.next(&key, &rest))
    if (key != "CLUSTER_NAME" && key != "CLUSTER_ID" && key != "NODE_NUMBER") c.fail("unknown line " + key);
  std::vector<Network> nets;
  Reader t("topology.info", topologyInfo);
  std::size_t items = 0;
  while (t.next(&key, &rest)) {
    // Attribute lines count here as well as networks and adapters; the 4097th non-empty line stops
    // the reading.
    if (++items > kMaxItems) {
      t.fail("too many lines");
      break;
    }
    long v = 0;
    if (key == "NETWORK_NAME") {
      if (!safe_word(rest)) t.fail("bad network name");
      nets.push_back({});
      nets.back().name = rest;
      continue;
    }
    if (nets.empty()) {
      t.fail(key + " before NETWORK_NAME");
      continue;
    }
    // Taken anew for each line, because a push_back for the next network can move the vector's
    // elements.
    Network& n = nets.back();
    if (key == "NETWORK_TYPE") continue;
    if (key == "NETWORK_FREQ" && number(rest, &v) && v > 0) n.freq = v;
    else if (key == "NETWORK_SENS" && number(rest, &v) && v > 0) n.sens = v;
    else if (key == "NETWORK_SRC_ROUTING" && number(rest, &v)) n.srcRouting = v ? 1 : 0;
    else if (key == "NETWORK_BCAST" && number(rest, &v)) n.bcast = v ? 1 : 0;
    else if (key == "NETWORK_NIM_EXEC") n.nimExec = rest;
    else if (key == "NETWORK_NIM_PAR") n.nimPar = rest;
    else if (key == "ADAPTER") {
      std::istringstream w(rest);
      std::string addr, ifname, node, group;
      long nn = 0;
      // The fourth word must repeat the current network's name. The fields are reordered for the
      // list, and the node number is rewritten from its value: "ADAPTER addr eth0 02 net1" becomes
      // "2 eth0 addr".
      if (!(w >> addr >> ifname >> node >> group) || !number(node, &nn) || nn < 0 || !safe_word(addr) ||
          !safe_word(ifname) || group != n.name)
        t.fail("bad adapter line");
      else n.adapters.push_back(std::to_string(nn) + " " + ifname + " " + addr);
    } else t.fail("unknown line " + key);
  }
  for (Reader* x : {&p, &c, &t})
    if (!x->error.empty()) {
      r.error = x->error;
      return r;
    }
  std::string& out = r.list;
  std::string* err = &r.error;
  // These two lines must come first, since machine_list_ids looks nowhere else. The && chain stops
  // at the first refused line, whose message stays in the error.
  bool ok = add(out, "*InstanceNumber=" + std::to_string(instance), err) &&
            add(out, "*configId=" + std::to_string(configId ? configId : instance), err) && add(out, "*!TS_realm=CLUSTER", err) &&
            (!domainManager || add(out, "*!TS_environment=DOMAINMGR", err)) && add(out, "*!PuLsArSeCStatus=on", err);
  if (ok && logLength > 0) ok = add(out, "TS_LogLength=" + std::to_string(logLength), err);
  // Priority 0 is written, as -1 marks it absent; a log length of 0 is left out.
  if (ok && fixedPri >= 0) ok = add(out, "TS_FixedPriority=" + std::to_string(fixedPri), err);
  if (ok && !pinDefault) {
    if (pins & 1) ok = ok && add(out, "*!TS_PinText", err);
    if (pins & 2) ok = ok && add(out, "*!TS_PinData", err);
    if (pins & 4) ok = ok && add(out, "*!TS_PinStack", err);
  }
  for (const Network& n : nets) {
    if (!ok) break;
    ok = add(out, "Network Name " + n.name, err) && add(out, "Network Type " + n.type, err) &&
         add(out, "*!TS_Frequency=" + std::to_string(n.freq), err) && add(out, "*!TS_FrequencyFraction=0", err) &&
         add(out, "*!TS_Sensitivity=" + std::to_string(n.sens), err) &&
         add(out, "*!NIM_Src_Routing=" + std::to_string(n.srcRouting), err) &&
         add(out, "*!NIM_Broadcast=" + std::to_string(n.bcast), err);
    if (ok && !n.nimExec.empty()) ok = add(out, "*!NIM_pathname=" + n.nimExec, err);
    if (ok && !n.nimPar.empty()) ok = add(out, "*!NIM_parameters=" + n.nimPar, err);
    for (const std::string& a : n.adapters) ok = ok && add(out, a, err);
  }
  // On failure the list may hold the lines added so far, so callers must look at ok before using
  // it.
  r.ok = ok;
  return r;
}

bool machine_list_ids(const std::string& list, long* instance, long* configId) {
  std::size_t e1 = list.find('\n');
  if (e1 == std::string::npos) return false;
  std::size_t e2 = list.find('\n', e1 + 1);
  if (e2 == std::string::npos) return false;
  std::string l1 = list.substr(0, e1), l2 = list.substr(e1 + 1, e2 - e1 - 1);
  const std::string k1 = "*InstanceNumber=", k2 = "*configId=";
  if (l1.rfind(k1, 0) != 0 || l2.rfind(k2, 0) != 0) return false;
  std::string v1 = l1.substr(k1.size()), v2 = l2.substr(k2.size());
  // Eighteen digits fit a 64-bit long, so stol does not overflow, and neither output is touched
  // unless both values pass.
  if (v1.empty() || v2.empty() || v1.size() > 18 || v2.size() > 18 ||
      v1.find_first_not_of("0123456789") != std::string::npos || v2.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *instance = std::stol(v1);
  *configId = std::stol(v2);
  return true;
}

}  // namespace subsysctl
