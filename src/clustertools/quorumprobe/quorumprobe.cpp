// quorumprobe: tests a tie-breaker device with the domain manager's own
// modules: initialises the module of the given type for a device, breaks any
// reservation held on it and, with -f, reserves it afterwards, printing each
// step's result.
//
//   quorumprobe [-h] [-f] [-t SCSI|EXEC] <dev-spec>
//
// Exit codes: 1 usage, -h, an unknown type, a type without break, a device
// description or type name too long, a failed initialisation; otherwise the
// break status (0 = broken), or with -f after a successful break the
// reservation result (0 granted, 1 denied, 2 undetermined).
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tiebreaker/tb_module.h"
#include "tiebreaker/tb_scsi.h"

namespace {

constexpr std::size_t kTypeMax = 99;   // characters of a type name
constexpr std::size_t kDeviceMax = 199;  // characters of a device description

// The modules' debug records are written only up to this level.
int min_tb_dbg_lvl = 0;

struct ValidType {
  const char* name;
  const tb_func_table* table;
  unsigned reserved;
};

// The types this tool tests; Operator and Fail have no device to probe.
const ValidType tbValidTypes[] = {
    {"SCSI", &tb_scsi, 0},
    {"EXEC", &tb_execProg, 0},
    {nullptr, nullptr, 0},
};

int tb_debug_enabled(int level) { return level <= min_tb_dbg_lvl; }
void tb_debug_write(int, const char* format, va_list ap) { std::vfprintf(stderr, format, ap); }
const tb_debug_hooks kDebugHooks = {tb_debug_enabled, tb_debug_write};

void usage(const char* progname) {
  std::printf("usage: %s [-h] [-f] [-t tb-type] <dev-spec>\n", progname);
  std::printf("   -h           show this help\n");
  std::printf("   -f           reserve the tie breaker after breaking it\n");
  std::printf("   -t <type>    \"SCSI\"\n");
  std::printf("   <dev-spec>   HOST=<host> CHAN=<channel> ID=<scsiid> LUN=<lun>\n");
  std::printf("                OR  sg-device name (e.g. /dev/sg0)\n");
  std::printf("  e.g., %s -t SCSI \"HOST=0 CHAN=0 ID=0 LUN=0\"\n", progname);
  std::printf("   -t <type>    \"EXEC\"\n");
  std::printf("   <dev-spec>   PATHNAME=absolutePath\n");
  std::printf("  e.g., %s -t EXEC \"PATHNAME=/usr/sbin/norq/bin/tbScript\"\n", progname);
}

const char* str_tb_reserve_code(int code) {
  switch (code) {
    case TB_RESERVE_GRANTED:
      return "GRANTED";
    case TB_RESERVE_DENIED:
      return "DENIED";
    default:
      return "UNDETERMINED";
  }
}

const ValidType* find_type(const char* name) {
  for (const ValidType* t = tbValidTypes; t->name; ++t)
    if (strcasecmp(t->name, name) == 0) return t;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* progname = argv[0] ? argv[0] : "quorumprobe";
  if (argc < 2) {
    usage(progname);
    return 1;
  }
  std::string type = "SCSI";
  bool reserve_after = false;
  int c;
  while ((c = ::getopt(argc, argv, "hft:")) != -1) {
    switch (c) {
      case 'f':
        reserve_after = true;
        break;
      case 't':
        if (std::strlen(optarg) > kTypeMax) {
          std::fprintf(stderr, "The tie-breaker type may hold at most %zu characters\n", kTypeMax);
          return 1;
        }
        type = optarg;
        break;
      default:
        usage(progname);
        return 1;
    }
  }
  const ValidType* vt = find_type(type.c_str());
  if (!vt || !vt->table->p_tb_init) {
    usage(progname);
    std::printf("TieBreak functions for %s not found\n", type.c_str());
    return 1;
  }
  if (!vt->table->p_quorumprobe) {
    usage(progname);
    std::printf("quorumprobe for %s is not supported\n", type.c_str());
    return 1;
  }
  if (optind >= argc) {
    usage(progname);
    return 1;
  }
  std::string device;
  for (int i = optind; i < argc; ++i) {
    if (i > optind) device += ' ';
    device += argv[i];
  }
  if (device.size() > kDeviceMax) {
    std::fprintf(stderr, "The device description may hold at most %zu characters\n", kDeviceMax);
    return 1;
  }
  if (std::strncmp(argv[optind], "/dev/", 5) == 0) {
    sg_scsi_id id;
    std::memset(&id, 0, sizeof id);
    id.host_no = id.channel = id.scsi_id = id.lun = -1;
    find_scsi_id_info(argv[optind], &id);
    char address[kDeviceMax + 1];
    std::snprintf(address, sizeof address, "HOST=%d CHAN=%d ID=%d LUN=%d", id.host_no, id.channel, id.scsi_id,
                  id.lun);
    device = address;
  }
  tb_set_debug_hooks(&kDebugHooks);

  std::printf("Initializing %s tie-breaker (%s)\n", type.c_str(), device.c_str());
  std::fflush(stdout);
  void* handle = nullptr;
  int status = vt->table->p_tb_init(&handle, device.c_str(), nullptr, nullptr);
  if (status != 0) {
    std::printf("error in tb_init(). status=%d\n", status);
    std::fflush(stdout);
    return 1;
  }
  std::printf("Breaking tie-breaker (%s)\n", device.c_str());
  std::fflush(stdout);
  status = vt->table->p_quorumprobe(handle);
  std::printf("quorumprobe status %d\n", status);
  if (status == 0 && reserve_after) {
    std::printf("Reserving tie-breaker\n");
    std::fflush(stdout);
    status = vt->table->p_tb_reserve(handle);
    std::printf("tb_reserve status %s\n", str_tb_reserve_code(status));
  }
  std::fflush(stdout);
  if (vt->table->p_tb_term) vt->table->p_tb_term(handle);
  return status;
}
