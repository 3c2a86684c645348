// The machines list's interface-module tables and the choice of a module program.
//
// The module-type table names module programs (a type name with a program path and
// parameters); the local-interface table maps local interface names to such types.
// The daemon keeps one pair in force and one pair being read; a refresh compares them
// to see whether module settings changed. Main thread only; no locking.
#pragma once

#include <cstddef>
#include <string>

inline constexpr int kNimNameLen = 64;
inline constexpr int kNimPathLen = 128;
inline constexpr int kNimParaLen = 64;
inline constexpr int kNimIfNameLen = 16;

// The table sizes of the pairs kept by the daemon.
inline constexpr int kNimAdapterEntries = 16;
inline constexpr int kNimLocalAdapterEntries = 48;

// Module program chosen when nothing names one.
inline constexpr const char* kDefaultIpNimPath = "/usr/sbin/norq/bin/ipnetmon";
inline constexpr const char* kNoNimDefined = "no NIM defined";

struct nim_adapter_entry {
  char name[kNimNameLen];
  char path[kNimPathLen];
  char para[kNimParaLen];
};

struct nim_local_adapter_entry {
  char interface_name[kNimIfNameLen];
  char nim_name[kNimNameLen];
};

// The module-type table.
class nim_adapter {
 public:
  // Room for n entries, all cleared.
  explicit nim_adapter(int n);
  ~nim_adapter();
  nim_adapter(const nim_adapter&) = delete;

  // No entries; every slot zeroed.
  void clear();
  // Appends one entry (texts cut to their fields, always terminated); a full table
  // ignores the call and returns false.
  bool add_entry(const char* name, const char* path, const char* para);
  // For the first entry named name: copies its path and parameters (cut to the
  // buffers' sizes, terminated) and returns true; false when there is none.
  bool get_by_name(const char* name, char* path, std::size_t path_size, char* para,
                   std::size_t para_size) const;

  // Copies the used entries; entries beyond this table's room are dropped (the
  // daemon's pairs have the same room). Self-assignment does nothing.
  nim_adapter& operator=(const nim_adapter& other);
  // Equal when both hold the same number of entries, byte for byte equal in order.
  bool operator==(const nim_adapter& other) const;

  int num_entries() const { return num_entries_; }
  int max_entries() const { return max_entries_; }
  const nim_adapter_entry& entry(int i) const { return entries_[i]; }

 private:
  nim_adapter_entry* entries_;
  int num_entries_ = 0;
  int max_entries_;
};

// The local-interface table.
class nim_local_adapter {
 public:
  explicit nim_local_adapter(int n);
  ~nim_local_adapter();
  nim_local_adapter(const nim_local_adapter&) = delete;

  void clear();
  bool add_entry(const char* interface_name, const char* nim_name);
  // The module-type name configured for a local interface (cut to the buffer,
  // terminated): true when one is.
  bool get_by_interface_name(const char* interface_name, char* nim_name, std::size_t nim_name_size) const;

  nim_local_adapter& operator=(const nim_local_adapter& other);
  bool operator==(const nim_local_adapter& other) const;

  int num_entries() const { return num_entries_; }
  int max_entries() const { return max_entries_; }
  const nim_local_adapter_entry& entry(int i) const { return entries_[i]; }

 private:
  nim_local_adapter_entry* entries_;
  int num_entries_ = 0;
  int max_entries_;
};

// The module program for a network's local adapter: the interface (first 15
// characters) looked up in the local-interface table, its type in the module-type
// table; failing either, the network's own path and parameters; with no path either,
// the IP module for an IP network and kNoNimDefined for any other.
void choose_nim_program(const nim_local_adapter& locals, const nim_adapter& types, const char* interface_name,
                        const char* net_path, const char* net_para, bool is_ip_network, std::string& path,
                        std::string& para);
