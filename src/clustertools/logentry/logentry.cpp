// logentry: writes one entry into the cluster log from a script: an informational or
// error record with a catalogued message, its default text, the source position and up
// to nine field values, and for error records the error-log template and a detail
// data file.
//
//   logentry -M<default message> -I<id> -S<set> -C<catalog> -s<sccs id> -n<line>
//            -f<file> -t<type> -c<component> -l<LPP id> [-A<template> -D<file>] [fields]
//
// Exit codes: 0; 200 invalid or missing arguments; otherwise the failing cluster-log
// call's code. Messages go to standard output. The fields are the arguments after the
// options, at most nine; each fills one conversion of the message as a text, so no
// message text is ever used as a format of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dvx_clog/clog.h"
#include "platform/kz_cu/cu_error.h"

namespace {

constexpr int kUnset = -666;
constexpr int kBadArguments = 200;
constexpr int kMaxFields = 9;

struct Parameters {
  std::string defaultMessage, messageCat, sccsID, fileName, componentID, lppID, DetailedDataFile;
  int messageID = kUnset, messageSet = kUnset, lineNum = kUnset, messageType = kUnset, ORXTemplateID = kUnset;
};

void usage(const char* prog) {
  std::printf(
      "\nLog an entry using CLOG C API\n\nusage: %s -MISCmsnftci[AD] [fields]\n\t-M default message\n\t-I numeric "
      "message id\n\t-S numeric message set\n\t-C message catalog name\n\t-s sccs ID\n\t-n line number\n\t-f file "
      "name\n\t-t numeric message type\n\t-c component ID\n\t-l LPP ID\n\t-A ORX Error template ID\n\t-D Detailed Data "
      "file\n\t[fields] - list of field values in message\n\nReturns:\n\to CLOG C API error code on CLOG error\n\to "
      "200: invalid arguments\n\nPrints: \n\to Nothing on success\n\to On error:\n\t\to message from CLOG API if "
      "present\n\t\to bad argument message\n\n",
      prog);
}

// The trace of the cluster-log library: its component at level 8 into logentry's file.
// KZ_LOGENTRY_TRACE_DIR moves the file for a run that may not write /var/log/dvx (a
// test's private tree); an installed node leaves it unset.
void set_trace_environment() {
  const char* dir = std::getenv("KZ_LOGENTRY_TRACE_DIR");
  // A value the run cannot use ends it loudly: taken as it stands, the trace
  // would go to a relative or missing place without a word.
  if (dir && *dir) {
    struct stat st;
    if (dir[0] != '/' || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "logentry: KZ_LOGENTRY_TRACE_DIR=%s is not the absolute path of a directory\n", dir);
      std::exit(1);
    }
  }
  static std::string file = std::string("KZ_TR_FILENAME=") + (dir && *dir ? dir : "/var/log/dvx") + "/logentry.trc";
  static char levels_off[] = "KZ_TR_TRACE_LEVELS=", file_off[] = "KZ_TR_FILENAME=",
              levels[] = "KZ_TR_TRACE_LEVELS=_CLG:*=8";
  putenv(levels_off);
  putenv(file_off);
  putenv(levels);
  putenv(file.data());
}

void print_error(cu_error_t* err) {
  if (!err || err->cu_error_id == 0) {
    cu_rel_error_1(err);
    return;
  }
  char* text = nullptr;
  if (cu_get_errmsg_1(err, &text) == 0 && text) std::printf("%s\n", text);
  cu_rel_errmsg_1(text);
  cu_rel_error_1(err);
}

bool missing(const std::string& value, const char* name) {
  if (!value.empty()) return false;
  std::printf("Missing parameter %s\n", name);
  return true;
}
bool missing(int value, const char* name) {
  if (value != kUnset) return false;
  std::printf("Missing parameter %s\n", name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  set_trace_environment();
  Parameters p;
  int c;
  // Options end at the first field value, so a field may begin with "-".
  while ((c = getopt(argc, argv, "+M:I:S:C:A:D:s:n:f:t:c:l:h")) != -1) {
    switch (c) {
      case 'M': p.defaultMessage = optarg; break;
      case 'I': p.messageID = std::atoi(optarg); break;
      case 'S': p.messageSet = std::atoi(optarg); break;
      case 'C': p.messageCat = optarg; break;
      case 'A': p.ORXTemplateID = std::atoi(optarg); break;
      case 'D': p.DetailedDataFile = optarg; break;
      case 's': p.sccsID = optarg; break;
      case 'n': p.lineNum = std::atoi(optarg); break;
      case 'f': p.fileName = optarg; break;
      case 't': p.messageType = std::atoi(optarg); break;
      case 'c': p.componentID = optarg; break;
      case 'l': p.lppID = optarg; break;
      case 'h': usage(argv[0]); return 0;
      default: break;  // unknown options are skipped
    }
  }
  const bool errlog = p.messageType == 1 || p.messageType == 2;
  if (!errlog && p.messageType != 4) {
    std::printf("%d is not a valid message type\n", p.messageType);
    return kBadArguments;
  }
  if (argc - 1 < (errlog ? 12 : 10)) {
    std::printf("Missing some parameter : try %s -h for usage\n", argv[0]);
    return kBadArguments;
  }
  if (missing(p.defaultMessage, "defaultMessage") || missing(p.messageID, "messageID") ||
      missing(p.messageSet, "messageSet") || missing(p.messageCat, "messageCat") || missing(p.lineNum, "lineNum") ||
      missing(p.sccsID, "sccsID") || missing(p.lppID, "lppID") || missing(p.componentID, "componentID") ||
      missing(p.fileName, "fileName"))
    return kBadArguments;
  if (errlog && (missing(p.ORXTemplateID, "ORXTemplateID") || missing(p.DetailedDataFile, "DetailedDataFile")))
    return kBadArguments;

  // The fields start where the options end, not one past the count of options: an
  // option written apart from its value would otherwise make that value a field, and
  // fields that are not there are passed as none rather than read past the arguments.
  std::vector<const char*> fields;
  for (int i = optind; i < argc && static_cast<int>(fields.size()) < kMaxFields; ++i) fields.push_back(argv[i]);

  clog_env_t env = 0;
  int rc = clog_init(&env, p.componentID.c_str(), p.lppID.c_str(), p.messageCat.c_str(), p.messageSet);
  if (rc) {
    cu_error_t* err = nullptr;
    if (cu_get_error_1(&err) == 0) print_error(err);
    return rc;
  }
  if (errlog) {
    rc = clog_set_error_log_info(env, p.ORXTemplateID, p.DetailedDataFile.c_str(), 1);
    if (rc) {
      print_error(clog_get_error(env));
      return rc;
    }
  }
  rc = clog_rec_texts(env, p.fileName.c_str(), p.lineNum, p.sccsID.c_str(), p.messageType, p.messageID,
                      p.defaultMessage.c_str(), fields.data(), static_cast<unsigned>(fields.size()));
  if (rc) {
    print_error(clog_get_error(env));
    return rc;
  }
  clog_fini(env);
  return 0;
}
