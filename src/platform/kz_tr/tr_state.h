// The library's process-wide state, shared by its source files. Every field is
// guarded by `mutex`.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_tr/tr.h"

namespace kz_tr {

struct Category {
  int id;
  std::string name;
  int default_level;
  int min_level;
};

struct Component {
  std::string name;
  unsigned char* levels;  // the caller's array
  std::vector<Category> categories;
};

// One term of a level setting: component and category ("*" for any),
// and the level, or -1 for the category's default.
struct LevelTerm {
  std::string component;
  std::string category;
  int level;
};

struct State {
  std::mutex mutex;
  bool environment_read = false;
  std::vector<Component> components;
  std::vector<LevelTerm> remembered;  // every accepted term, in order
  std::string file_name;             // "" when no file is in force
  int fd = -1;
  long long size_bound = TR_DEFAULT_FILE_SIZE;
  long long written = 0;              // bytes in the current file
};

State& state();

// Reads KZ_TR_TRACE_LEVELS and KZ_TR_FILENAME once; mutex held.
void read_environment_locked(State& s);

// Parses a level setting into terms; false when malformed.
bool parse_levels(const std::string& levels, std::vector<LevelTerm>* terms);

// Applies one term to one component (writes its level array); mutex held.
void apply_term(Component& c, const LevelTerm& t);

// Opens `path` as the file in force; false (and the old file kept) on failure.
bool open_file_locked(State& s, const std::string& path, int* error_number);

// Writes one whole record line, wrapping the file first when needed; mutex held.
void write_line_locked(State& s, const std::string& line);

// "<time> <pid>.<tid> <component> <record id> " prefix of every record.
std::string record_prefix(const char* component, int record_id, bool known);

}  // namespace kz_tr
