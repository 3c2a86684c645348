#include "pulsard/config/machines_list_reader.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/address_text.h"

namespace {

constexpr const char* kVersion = "1.8.1.50";
constexpr int kLineBuffer = 81;  // 80 characters and the terminating NUL
constexpr long kActiveVersionInterop = 2030199;

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

std::string dotted(std::uint32_t addr) {
  return dotted_address(addr);
}

// A decimal number running exactly up to the line's newline.
bool number_to_newline(const char* s, long& value) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (end == s || errno != 0 || *end != '\n') return false;
  value = v;
  return true;
}

// Copies the text after a key up to the limit, dropping a trailing newline.
void copy_value(char* dst, std::size_t size, const char* src) {
  std::size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  if (n > 0 && dst[n - 1] == '\n') dst[n - 1] = '\0';
}

bool starts(const char* line, const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; }

// One read: the per-read state of the algorithm.
class reader {
 public:
  reader(int is_refresh, machines_config& staging, machines_reader_state& st, const machines_reader_hooks& hooks)
      : refresh_(is_refresh), cfg_(staging), st_(st), hooks_(hooks) {}

  int run();

 private:
  long cur() const { return cur_; }
  int read_header(std::FILE*& fp);
  void report_header_scan(std::FILE* fp, long line, int scanned);
  void parse_line(char* line, std::FILE* fp, bool& stop);
  bool directive(const char* line);
  void network_name(const char* line, bool& stop);
  void adapter_line(const char* line, bool& stop);
  void node_template_error(int psr, int ha, int kz, const char* iface, int node, Hb_FFDC_Id id);
  bool resolve(const char* host, std::uint32_t& addr);

  int refresh_;
  machines_config& cfg_;
  machines_reader_state& st_;
  const machines_reader_hooks& hooks_;
  long cur_ = 0;
  int errors_ = 0;
  int highest_node_ = -1;
  int defined_offsets_ = 0;
  int limit_ = kMaxNetworks;
  bool first_adapter_ = false;
  // The list's first line when the header came from a back-level instance file: it
  // is the first line of the configuration then.
  std::string first_line_;
  bool take_line(char* line, std::FILE* fp, bool& stop);
  std::string held_nim_name_, held_nim_path_;
  int security_state_ = 0;
};

void reader::report_header_scan(std::FILE* fp, long line, int scanned) {
  // What the conversion of a header line returned: with errno when reading failed.
  if (std::ferror(fp))
    pulsar_imsg(739, prog(), cur(), __FILE__, line, "fscanf", static_cast<long>(scanned), static_cast<long>(errno));
  else
    pulsar_imsg(738, prog(), cur(), __FILE__, line, "fscanf", static_cast<long>(scanned));
}

void reader::node_template_error(int psr, int ha, int kz, const char* iface, int node, Hb_FFDC_Id id) {
  int tmpl = st_.tsRealm == realm::FELK ? psr : st_.tsRealm == realm::TELVO ? ha : kz;
  print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, id, nullptr, {{30, iface}, {4, &node}});
}

int reader::read_header(std::FILE*& fp) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (find_and_open_machlist_file("r", st_, &fp) != 0) return kMachinesReadCannotRead;
    unsigned long inst = 0, id = 0;
    char buf[kLineBuffer];
    buf[0] = '\0';
    const bool got_inst = std::fgets(buf, sizeof buf, fp) != nullptr;
    const int inst_scanned = got_inst ? std::sscanf(buf, "*InstanceNumber=%lu", &inst) : EOF;
    bool inst_ok = inst_scanned == 1 && std::strchr(buf, '\n');
    if (inst_ok) {
      cfg_.newInstance = inst;
      buf[0] = '\0';
      const bool got = std::fgets(buf, sizeof buf, fp) != nullptr;
      const int scanned = got ? std::sscanf(buf, "*configId=%lu", &id) : EOF;
      if (scanned == 1) {
        cfg_.configId = id;
        return kMachinesReadOk;
      }
      report_header_scan(fp, __LINE__, scanned);
      pulsar_imsg(741, prog(), cur(), static_cast<void*>(buf));
      log_dump_mem(buf, static_cast<int>(strnlen(buf, sizeof buf)));
      print_error("read_machines", 154, prog(), cur());
      std::fclose(fp);
      fp = nullptr;
      continue;
    }
    const char* inst_file = std::getenv("HB_MACHINES_INST");
    if (inst_file == nullptr) {
      report_header_scan(fp, __LINE__, inst_scanned);
      pulsar_imsg(740, prog(), cur(), static_cast<void*>(buf));
      log_dump_mem(buf, static_cast<int>(strnlen(buf, sizeof buf)));
      print_error("read_machines", 153, prog(), cur());
      std::fclose(fp);
      fp = nullptr;
      continue;
    }
    // An instance file of an older release of the high-availability product.
    const std::string line = got_inst ? std::string(buf) : std::string();
    st_.machlist = inst_file;
    std::FILE* ifp = std::fopen(inst_file, "re");
    if (ifp == nullptr) {
      Hb_FFDC_Id fid;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_MACHLIST_ER, 1, fid, nullptr, {{100, inst_file}});
      print_error("read_machines", 52, prog(), cur(), inst_file, fid);
      std::fclose(fp);
      fp = nullptr;
      continue;
    }
    bool ok1 = std::fgets(buf, sizeof buf, ifp) && std::sscanf(buf, "InstanceNumber=%lu", &inst) == 1;
    bool ok2 = ok1 && std::fgets(buf, sizeof buf, ifp) && std::sscanf(buf, "configId=%lu", &id) == 1;
    std::fclose(ifp);
    if (ok2) {
      cfg_.newInstance = inst;
      cfg_.configId = id;
      st_.tsRealm = realm::TELVO;
      cfg_.tunables.enable_ipat = 1;
      first_line_ = line;
      pulsar_imsg(757, prog(), cur(), inst_file);
      return kMachinesReadOk;
    }
    print_info_routine("read_machines", ok1 ? "Could not read the instance Id from file %s\n"
                                            : "Could not read the instance number from file %s\n",
                       inst_file);
    std::fclose(fp);
    fp = nullptr;
  }
  return kMachinesReadCannotRead;
}

bool reader::directive(const char* line) {
  const char* d = line + 2;
  const int o = static_cast<int>(cur_);
  long v = 0;
  struct pin {
    const char* key;
    int bit;
  };
  for (pin p : {pin{"TS_PinText", 1}, pin{"TS_PinData", 2}, pin{"TS_PinStack", 4}}) {
    if (starts(d, p.key)) {
      if (cfg_.tunables.pinRequest & p.bit)
        print_error("read_machines", 265, prog(), p.key);
      else
        cfg_.tunables.pinRequest |= p.bit;
      return false;  // goes on to the checks below, where it ends as a comment
    }
  }
  if (starts(d, "TS_Sensitivity=")) {
    if (number_to_newline(d + 15, v) && v >= 1 && v <= 0x7FFFFFFF)
      cfg_.tunables.per_offset_sensitivity[o] = static_cast<int>(v);
    else
      print_error("read_machines", 124, prog(), cur(), line);
    return true;
  }
  if (starts(d, "TS_FrequencyFraction=")) {
    if (number_to_newline(d + 21, v) && v >= 0 && v <= 0x7FFFFFFF)
      cfg_.tunables.per_offset_frequency[o].tv_usec = v;
    else
      print_error("read_machines", 123, prog(), cur(), line);
    return true;
  }
  if (starts(d, "TS_Frequency=")) {
    if (number_to_newline(d + 13, v) && v >= 0 && v <= 0x7FFFFFFF)
      cfg_.tunables.per_offset_frequency[o] = {v, 0};
    else
      print_error("read_machines", 123, prog(), cur(), line);
    return true;
  }
  if (starts(d, "NIM_parameters=")) {
    copy_value(cfg_.netparameters[o], kNetParametersLen, d + 15);
    return true;
  }
  if (starts(d, "NIM_pathname=")) {
    copy_value(cfg_.nim_pathname[o], kNimPathnameLen, d + 13);
    return true;
  }
  if (starts(d, "NIM_Src_Routing=")) {
    cfg_.net_src_routing_enabled[o] = d[16] == '0' ? 0 : 1;
    return true;
  }
  if (starts(d, "NIM_Broadcast=")) {
    cfg_.net_broadcast_enabled[o] = d[14] == '0' ? 0 : 1;
    return true;
  }
  if (starts(d, "NIM_adapter_name=")) {
    char buf[kNimNameLen];
    copy_value(buf, sizeof buf, d + 17);
    held_nim_name_ = buf;
    return true;
  }
  if (starts(d, "NIM_adapter_pathname=")) {
    char buf[kNimPathLen];
    copy_value(buf, sizeof buf, d + 21);
    held_nim_path_ = buf;
    return true;
  }
  if (starts(d, "NIM_adapter_parameters=")) {
    char buf[kNimParaLen];
    copy_value(buf, sizeof buf, d + 23);
    cfg_.nim_types.add_entry(held_nim_name_.c_str(), held_nim_path_.c_str(), buf);
    return true;
  }
  if (starts(d, "Local_adapter")) {
    // Two whole words; of each the first characters that the tables keep.
    char iface[kLineBuffer] = {}, nim[kLineBuffer] = {};
    if (std::sscanf(d + 13, " %80s %80s", iface, nim) == 2) {
      iface[kNimIfNameLen - 1] = '\0';
      nim[kNimNameLen - 1] = '\0';
      cfg_.nim_locals.add_entry(iface, nim);
    }
    return true;
  }
  if (starts(d, "TS_realm")) {
    const char* r = d + 8;
    if (starts(r, "=FELK"))
      st_.tsRealm = realm::FELK;
    else if (starts(r, "=TELVO"))
      st_.tsRealm = realm::TELVO;
    else if (starts(r, "=CLUSTER"))
      st_.tsRealm = realm::CLUSTER;
    else {
      char name[kLineBuffer];
      copy_value(name, sizeof name, *r == '=' ? r + 1 : r);
      pulsar_imsg(743, prog(), cur(), name);
    }
    return true;
  }
  if (starts(d, "TS_environment")) {
    if (starts(d + 14, "=DOMAINMGR")) st_.tsEnvironment = Environment::DOMAINMGR;
    return true;
  }
  if (starts(d, "TS_EnableIPAT")) {
    cfg_.tunables.enable_ipat = 1;
    return true;
  }
  if (starts(d, "TS_MigrateToVerdel")) {
    st_.is_migration_refresh = true;
    return true;
  }
  if (starts(d, "TS_TELVO_version=")) {
    cfg_.tunables.telvo_version = std::atoi(d + 17);
    return true;
  }
  if (starts(d, "Service Address=")) {
    char text[kLineBuffer];
    copy_value(text, sizeof text, d + 16);
    in_addr a;
    if (inet_aton(text, &a) == 0) {
      print_info_routine("read_machines", "unsucessfully converted address=%s\n", text);
    } else {
      GSid_t id;
      id.w[0] = a.s_addr;
      id.w[1] = 0;
      if (add_id_to_GSid_array(cfg_.service_list[o], id))
        print_info_routine("read_machines", "converted address=%s(%x)\n", text, a.s_addr);
    }
    return false;
  }
  if (starts(d, "Node of Service Address=")) {
    // The node is only compared with node numbers, never an index: any value from -1.
    if (number_to_newline(d + 24, v) && v >= -1 && v <= 0x7FFFFFFF) {
      GSid_array& list = cfg_.service_list[o];
      if (!GSid_array_is_empty(list)) {
        list.id[list.last_id].w[1] = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
        print_info_routine("read_machines", "Node number: %d\n", static_cast<int>(v));
      }
    } else {
      print_error("read_machines", 264, prog(), cur(), line);
    }
    return false;
  }
  if (starts(d, "PuLsArSeCStatus=")) {
    const char* s = d + 16;
    if (starts(s, "on\n") || std::strcmp(s, "on") == 0) {
      security_state_ = 1;
    } else if (starts(s, "off\n") || std::strcmp(s, "off") == 0) {
      security_state_ = 0;
    } else if (starts(s, "error")) {
      if (!refresh_) {
        Hb_FFDC_Id fid;
        std::string user = user_log_path();
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_SECMODE_ER, 1, fid, nullptr, {{100, user.c_str()}});
        print_error("read_machines", 240, prog(), cur(), fid);
        if (hooks_.exit_daemon)
          hooks_.exit_daemon(-1);
        else
          std::exit(255);
      }
      cfg_.security_error_at_refresh = true;
    } else {
      char text[kLineBuffer];
      copy_value(text, sizeof text, s);
      pulsar_imsg(770, prog(), cur(), text);
    }
    return true;
  }
  return false;
}

void reader::network_name(const char* line, bool& stop) {
  if (defined_offsets_ >= limit_) {
    char name[kNetNameLen];
    copy_value(name, sizeof name, line + 13);
    Hb_FFDC_Id fid;
    int limit = limit_;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_OFF_LIMIT_ER, 1, fid, nullptr, {{48, name}, {4, &limit}});
    print_error("read_machines", 60, prog(), cur(), name, static_cast<long>(limit_), fid);
    cfg_.networks_over_limit = true;
    stop = true;
    return;
  }
  cur_ = defined_offsets_++;
  cfg_.offsets_in_use = defined_offsets_;
  const int o = static_cast<int>(cur_);
  copy_value(cfg_.netname[o], kNetNameLen, line + 13);
  pulsar_imsg(767, prog(), cur(), cfg_.netname[o]);
  for (int i = 0; i < o; ++i) {
    if (std::strcmp(cfg_.netname[i], cfg_.netname[o]) == 0) {
      Hb_FFDC_Id fid;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_DUPNETNAME_ER, 1, fid, nullptr, {{100, cfg_.netname[o]}});
      print_error("read_machines", 251, prog(), cur(), cfg_.netname[o], fid);
      ++errors_;
      break;
    }
  }
  first_adapter_ = true;
}

bool reader::resolve(const char* host, std::uint32_t& addr) {
  in_addr a;
  if (inet_aton(host, &a) != 0) {
    addr = a.s_addr;
    return true;
  }
  hostent he{};
  hostent* res = nullptr;
  std::vector<char> work(8192);
  int herr = 0;
  auto lookup = [&] {
    res = nullptr;
    herr = 0;
    if (gethostbyname_r(host, &he, work.data(), work.size(), &res, &herr) != 0) res = nullptr;
    // Only an IPv4 answer names an adapter.
    if (res != nullptr && (res->h_addrtype != AF_INET || res->h_length != 4 || res->h_addr_list[0] == nullptr)) {
      res = nullptr;
      herr = NO_ADDRESS;
    }
  };
  lookup();
  if (res == nullptr && herr == TRY_AGAIN) {
    pulsar_imsg(588, prog(), cur(), host, static_cast<long>(herr));
    lookup();
  }
  if (res == nullptr) {
    print_error("read_machines", 57, prog(), cur(), host, static_cast<long>(herr));
    return false;
  }
  std::memcpy(&addr, res->h_addr_list[0], 4);
  return true;
}

void reader::adapter_line(const char* line, bool& stop) {
  const int o = static_cast<int>(cur_);
  if (first_adapter_) {
    timeval& f = cfg_.tunables.per_offset_frequency[o];
    if (f.tv_sec == 0 && f.tv_usec == 0) {
      print_error("read_machines", 123, prog(), cur(), "TS_Frequency/TS_FrequencyFraction");
      f = {1, 0};
    }
    first_adapter_ = false;
  }
  int node = 0;
  char iface[kLineBuffer] = {}, host[kLineBuffer] = {}, dev[kLineBuffer] = {};
  int fields = std::sscanf(line, "%d %80s %80s %80s", &node, iface, host, dev);
  if (fields < 3) {
    // Too few fields to name an adapter: reported like any unparsable line.
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    print_error("read_machines", 264, prog(), cur(), text.c_str());
    ++errors_;
    return;
  }
  if (std::strcmp(host, ".") == 0 || std::strcmp(host, "*") == 0 || std::strcmp(host, "-") == 0) return;
  std::string quoted(line);
  if (!quoted.empty() && quoted.back() == '\n') quoted.pop_back();
  if (std::strcmp(iface, "---") == 0) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NOINTERFACE_ER, 1, fid, nullptr, {{100, host}});
    print_error("read_machines", 255, prog(), cur(), host, fid);
    ++errors_;
    stop = true;
    return;
  }
  // Node numbers index tables of 2049 entries (0 to 2048): 2049 is refused with the
  // other numbers out of range rather than written one past their end.
  bool node_ok = (node >= 1 && node <= kMaxNodeNumber) || (node == 0 && st_.tsRealm == realm::FELK);
  if (!node_ok) {
    Hb_FFDC_Id fid;
    std::memset(fid, 0, sizeof fid);
    if (!(st_.tsRealm == realm::FELK && node == 0))
      node_template_error(TS_PSNODENEG_ER, TS_HANODENEG_ER, TS_KZNODENEG_ER, iface, node, fid);
    print_error("read_machines", 55, prog(), cur(), quoted.c_str(), fid);
    ++errors_;
    stop = true;
    return;
  }
  add_node_to_bitmap(node, cfg_.refresh_nodes_map);
  if (cfg_.configuration.by_node(o, static_cast<short>(node)) != nullptr) {
    Hb_FFDC_Id fid;
    node_template_error(TS_PSNODEDUP_ER, TS_HANODEDUP_ER, TS_KZNODEDUP_ER, iface, node, fid);
    print_error("read_machines", 56, prog(), cur(), quoted.c_str(), fid);
    ++errors_;
  }
  std::uint32_t addr = 0;
  if (!resolve(host, addr)) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_IPADDR_ER, 1, fid, nullptr, {{16, host}, {4, &node}});
    print_error("read_machines", 59, prog(), cur(), host, cur(), static_cast<long>(node), fid);
    ++errors_;
    return;
  }
  // The host field names the adapter's host; a resolved name is cut at its first dot.
  char name[256];
  std::snprintf(name, sizeof name, "%s", host);
  in_addr probe;
  if (inet_aton(host, &probe) == 0) {
    if (char* dot = std::strchr(name, '.')) *dot = '\0';
  } else if (print_info_flag.load() || print_debug_flag.load()) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = probe;
    char hn[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, hn, sizeof hn, nullptr, 0, NI_NAMEREQD) == 0) {
      copy_value(name, sizeof name, hn);
      if (char* dot = std::strchr(name, '.')) *dot = '\0';
    }
  }
  int dup_offset = -1;
  if (const adapter_config_t* dup = cfg_.configuration.by_address(addr, o, &dup_offset)) {
    Hb_FFDC_Id fid;
    int dup_node = dup->node_number;
    std::string text = dotted(addr);
    int tmpl = st_.tsRealm == realm::FELK ? TS_PSIPDUP_ER : st_.tsRealm == realm::TELVO ? TS_HAIPDUP_ER : TS_KZIPDUP_ER;
    print_errlog_fields(__FILE__, __LINE__, kVersion, tmpl, 1, fid, nullptr, {{4, &dup_node}, {16, text.c_str()}});
    print_error("read_machines", 58, prog(), cur(), static_cast<long>(dup_node), text.c_str(), fid);
    ++errors_;
  }
  pulsar_imsg(589, prog(), cur(), static_cast<long>(node), cur(), iface, dotted(addr).c_str());
  if (node > highest_node_) highest_node_ = node;
  if (cfg_.configuration.by_node(o, static_cast<short>(node)) == nullptr &&
      !fill_and_insert_adapter_config_t(&cfg_.configuration, o, static_cast<short>(node), addr, iface, name, dev)) {
    // More adapters than a network can hold: counted as an error of the file.
    print_error("read_machines", 264, prog(), cur(), quoted.c_str());
    ++errors_;
  }
}

void reader::parse_line(char* line, std::FILE* fp, bool& stop) {
  long v = 0;
  if (starts(line, "TS_Frequency=") || starts(line, "TS_Sensitivity=") || starts(line, "TS_LogLength=")) {
    const char* eq = std::strchr(line, '=') + 1;
    bool ok = number_to_newline(eq, v) && v >= 1 && v <= 0x7FFFFFFF;
    std::string text(line);
    text.pop_back();
    if (starts(line, "TS_Frequency=")) {
      if (ok) cfg_.tunables.frequency = static_cast<int>(v);
      else print_error("read_machines", 123, prog(), cur(), text.c_str());
    } else if (starts(line, "TS_Sensitivity=")) {
      if (ok) cfg_.tunables.sensitivity = static_cast<int>(v);
      else print_error("read_machines", 124, prog(), cur(), text.c_str());
    } else {
      if (ok) cfg_.tunables.log_length = static_cast<int>(v);
      else print_error("read_machines", 126, prog(), cur(), text.c_str());
    }
    return;
  }
  if (starts(line, "TS_FixedPriority=")) {
    if (number_to_newline(line + 17, v) && v <= 0x7FFFFFFF && v >= -0x7FFFFFFF &&
        pulsar_sched_chk_fixed_prio_val(static_cast<int>(v)) == 0) {
      cfg_.tunables.fixed_priority = static_cast<int>(v);
    } else {
      int dflt, mn, mx;
      pulsar_sched_get_fixed_prio(&dflt, &mn, &mx);
      cfg_.tunables.fixed_priority = dflt;
      std::string text(line);
      text.pop_back();
      print_error("read_machines", 125, prog(), cur(), text.c_str(), mn, mx, dflt);
    }
    return;
  }
  if (line[0] == '*' && line[1] == '!' && directive(line)) return;
  if (starts(line, "Network Name")) {
    network_name(line, stop);
    return;
  }
  if (std::strlen(line) > 2 && starts(line + 2, "NORQActivEVersioN=")) {
    if (number_to_newline(line + 20, v) && v >= 1)
      st_.NORQActiveVer = v;
    else {
      std::string text(line);
      text.pop_back();
      print_error("read_machines", 264, prog(), cur(), text.c_str());
      ++errors_;
    }
    return;
  }
  if (starts(line, "Network Type")) {
    copy_value(cfg_.nettype[cur_], kNetTypeLen, line + 13);
    return;
  }
  if (line[0] == '*' || line[0] == '\0') return;
  adapter_line(line, stop);
  (void)fp;
}

// One line as fgets gave it; false when the end of the file was reached with it.
bool reader::take_line(char* line, std::FILE* fp, bool& stop) {
  std::size_t n = std::strlen(line);
  if (n == 0) return true;
  if (line[n - 1] != '\n') {
    // Longer than the buffer, or the file's last line without a newline.
    bool at_end = false;
    int c;
    while ((c = std::fgetc(fp)) != '\n') {
      if (c == EOF) {
        at_end = true;
        break;
      }
    }
    pulsar_imsg(626, prog(), cur(), line);
    ++errors_;
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_LONGLINE_ER, 1, fid, nullptr, {{100, st_.machlist.c_str()}});
    return !at_end;
  }
  if (n == 1) return true;  // an empty line
  parse_line(line, fp, stop);
  return true;
}

int reader::run() {
  if (hooks_.is_in_quiescent_state && hooks_.is_in_quiescent_state()) return kMachinesNothingToDo;
  cfg_.tunables.enable_ipat = 0;
  std::FILE* fp = nullptr;
  int rc = read_header(fp);
  if (rc != kMachinesReadOk) return rc;

  if (!refresh_) {
    st_.machinesId = st_.machinesIdTmp = cfg_.configId;
  } else if (cfg_.configId != st_.machinesId) {
    bool accept = st_.tsRealm == realm::TELVO || (st_.tsRealm == realm::CLUSTER && st_.machinesId == 1);
    if (!accept) {
      Hb_FFDC_Id fid;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_REFRESH_ER, 1, fid, nullptr, {});
      print_error("read_machines", 155, prog(), cur(), cfg_.configId, st_.machinesId, fid);
      std::fclose(fp);
      return kMachinesReadCannotRead;
    }
    st_.machinesIdTmp = cfg_.configId;
  }
  if (refresh_ && cfg_.newInstance == st_.machinesInst &&
      (!hooks_.sec_check_latest_key || hooks_.sec_check_latest_key())) {
    pulsar_imsg(717, prog(), cur());
    std::fclose(fp);
    if (st_.pending_diff_instance != -2) {
      if (hooks_.send_diff_instnum) hooks_.send_diff_instnum(st_.pending_diff_instance);
      st_.pending_diff_instance = -2;
    }
    return kMachinesNothingToDo;
  }

  // The preparation leaves address takeover as the header set it: 0, or 1 for a list
  // of the back-level product; a list's TS_EnableIPAT line may still set it below.
  unsigned long instance = cfg_.newInstance, id = cfg_.configId;
  const int enable_ipat = cfg_.tunables.enable_ipat;
  if (hooks_.initialize_refresh) hooks_.initialize_refresh();
  cfg_.reset();
  cfg_.newInstance = instance;
  cfg_.configId = id;
  cfg_.tunables.enable_ipat = enable_ipat;
  if (!refresh_ && hooks_.startup_clear_offsets) hooks_.startup_clear_offsets();
  if (std::getenv("HB_DISABLE_MORE_THAN_16_HBRINGS") != nullptr) limit_ = 16;
  security_state_ = 0;
  cfg_.security_error_at_refresh = false;
  cur_ = 0;

  char line[kLineBuffer];
  bool stop = false;
  bool more = true;
  if (!first_line_.empty()) {
    std::snprintf(line, sizeof line, "%s", first_line_.c_str());
    more = take_line(line, fp, stop);
  }
  while (more && !stop && std::fgets(line, sizeof line, fp) != nullptr) more = take_line(line, fp, stop);
  std::fclose(fp);

  if (highest_node_ == -1) print_error("read_machines", 61, prog(), cur());
  if (errors_ > 0) {
    if (refresh_ && hooks_.undo_initialize_refresh) hooks_.undo_initialize_refresh();
    return kMachinesReadErrors;
  }
  st_.previous_LE_mode = st_.LE_mode;
  if (st_.NORQActiveVer > kActiveVersionInterop && st_.tsRealm == realm::CLUSTER) {
    st_.interop_enabled = st_.LE_mode = 1;
    pulsar_imsg(916, prog());
  } else {
    st_.interop_enabled = st_.LE_mode = 0;
  }
  for (int o = 0; o < cfg_.offsets_in_use; ++o)
    if (const adapter_config_t* a = cfg_.configuration.by_node(o, st_.my_node_number))
      pulsar_imsg(587, prog(), static_cast<long>(o), static_cast<long>(o), a->type, dotted(a->addr).c_str());
  cfg_.security_state = security_state_;
  if (!cfg_.security_error_at_refresh && hooks_.sec_status) hooks_.sec_status(refresh_, security_state_);
  return kMachinesReadOk;
}

}  // namespace

machines_config::machines_config() { reset(); }

void machines_config::reset() {
  clear_ts_tunables(tunables);
  std::memset(netname, 0, sizeof netname);
  std::memset(nettype, 0, sizeof nettype);
  std::memset(netparameters, 0, sizeof netparameters);
  std::memset(nim_pathname, 0, sizeof nim_pathname);
  for (int o = 0; o < kMaxNetworks; ++o) {
    net_src_routing_enabled[o] = 1;
    net_broadcast_enabled[o] = 1;
    clear_GSid_array(service_list[o]);
  }
  configuration.clear();
  offsets_in_use = 0;
  networks_over_limit = false;
  clear_bitmap(refresh_nodes_map);
  nim_types.clear();
  nim_locals.clear();
  security_state = 0;
  security_error_at_refresh = false;
}

int find_and_open_machlist_file(const char* mode, machines_reader_state& st, std::FILE** fp) {
  const char* p = std::getenv("HB_MACHINES_LIST");
  std::string path;
  if (p != nullptr) {
    path = p;
  } else {
    pulsar_imsg(585, prog(), log_current_offset(), "HB_MACHINES_LIST");
    const char* run = std::getenv("HB_RUNDIR");
    if (run != nullptr) {
      path = std::string(run) + "machines.lst";
    } else {
      pulsar_imsg(585, prog(), log_current_offset(), "HB_RUNDIR");
      path = "machines.lst";
    }
  }
  st.machlist = path;
  pulsar_imsg(586, prog(), log_current_offset(), path.c_str());
  std::string m = std::string(mode ? mode : "r") + "e";
  *fp = std::fopen(path.c_str(), m.c_str());
  if (*fp != nullptr && st.unlink_flag) ::unlink(path.c_str());
  if (*fp == nullptr) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_MACHLIST_ER, 1, fid, nullptr, {{100, path.c_str()}});
    print_error("find_and_open_machlist_file", 52, prog(), log_current_offset(), path.c_str(), fid);
    return -1;
  }
  return 0;
}

int read_machines(int is_refresh, machines_config& staging, machines_reader_state& state,
                  const machines_reader_hooks& hooks) {
  reader r(is_refresh, staging, state, hooks);
  return r.run();
}

char* get_net_basename(const char* name, char* base) {
  std::snprintf(base, kNetNameLen, "%s", name ? name : "");
  if (char* u = std::strrchr(base, '_')) *u = '\0';
  return base;
}
