// One record of the cluster log: a line of fifteen fields separated by tabs, in this
// order:
//   time      UTC, "YYYY-MM-DDTHH:MM:SS.uuuuuuZ"
//   host      the node's host name
//   pid       the writing process
//   component, lpp, type, catalog, set, message id
//   file, line, sccs id   where the record was made
//   template, detail file the error-log template id and detail data file ("" for type 4)
//   text      the message with its inserts
// A backslash, tab, newline or carriage return inside a field is written as "\\", "\t",
// "\n" or "\r". Numbers are decimal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kz::clog {

inline constexpr std::size_t kRecordFields = 15;

struct Record {
  std::string time, host;
  long pid = 0;
  std::string component, lpp;
  int type = 0;
  std::string catalog;
  int set = 0, message_id = 0;
  std::string file;
  int line = 0;
  std::string sccs_id;
  int template_id = 0;
  std::string detail_file, text;
};

// The line of a record, without its newline.
std::string encode_record(const Record& r);

// A line (without its newline) back into a record; false when it is not one.
bool decode_record(std::string_view line, Record* out);

// Every record of a log's text; lines that are not records are skipped.
std::vector<Record> decode_log(std::string_view text);

}  // namespace kz::clog
