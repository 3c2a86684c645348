// The class-id cache: class names and their ids from the class-id files, sorted by
// name for binary search. A file holds one class a line: the name, blanks or tabs,
// the id as an unsigned number in C notation. Lines starting with a blank, tab,
// newline or '#', lines longer than 80 characters, lines without a number and a last
// line without a newline add nothing; so do names that could not stand in a file
// name (a '/' among them) and ids of 0x1FFF and above, which no handle can carry.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct class_id_entry {
  std::uint16_t id;
  std::string name;
};

extern std::vector<class_id_entry> class_id_cache;

// Adds the entries of `path` in file order; 0, or -1 with errno when it cannot be opened.
int cache_class_ids_from_file(const std::string& path);
// Adds one entry (a name listed twice keeps both).
void cache_class_id(const std::string& name, std::uint16_t id);
// Sorts the cache by name (strcmp order), keeping file order among equal names.
void sort_class_id_cache();
// The id of `name`, or 0x1FFF.
std::uint16_t class_id_cache_lookup(const std::string& name);
void clear_class_id_cache();
