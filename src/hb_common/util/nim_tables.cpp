#include "hb_common/util/nim_tables.h"

#include <cstring>

#include "hb_common/util/counted_alloc.h"

namespace {

// Copies src into a fixed field, cut to fit, zero-filled so tables compare bytewise.
void set_field(char* field, std::size_t size, const char* src) {
  std::memset(field, 0, size);
  if (src) std::strncpy(field, src, size - 1);
}

void copy_out(char* dst, std::size_t size, const char* src) {
  if (dst == nullptr || size == 0) return;
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

template <typename Entry>
Entry* alloc_entries(int n, const char* tag) {
  void* p = nullptr;
  cpp_malloc(&p, static_cast<int>(sizeof(Entry)) * (n > 0 ? n : 0), tag);
  return static_cast<Entry*>(p);
}

}  // namespace

nim_adapter::nim_adapter(int n)
    : entries_(alloc_entries<nim_adapter_entry>(n, "nim_adapter")), max_entries_(n > 0 ? n : 0) {
  clear();
}

nim_adapter::~nim_adapter() { ccst_free(entries_); }

void nim_adapter::clear() {
  num_entries_ = 0;
  if (entries_) std::memset(entries_, 0, sizeof(nim_adapter_entry) * max_entries_);
}

bool nim_adapter::add_entry(const char* name, const char* path, const char* para) {
  if (num_entries_ >= max_entries_) return false;
  nim_adapter_entry& e = entries_[num_entries_++];
  set_field(e.name, sizeof e.name, name);
  set_field(e.path, sizeof e.path, path);
  set_field(e.para, sizeof e.para, para);
  return true;
}

bool nim_adapter::get_by_name(const char* name, char* path, std::size_t path_size, char* para,
                              std::size_t para_size) const {
  for (int i = 0; i < num_entries_; ++i) {
    if (std::strncmp(entries_[i].name, name, sizeof entries_[i].name) == 0) {
      copy_out(path, path_size, entries_[i].path);
      copy_out(para, para_size, entries_[i].para);
      return true;
    }
  }
  return false;
}

nim_adapter& nim_adapter::operator=(const nim_adapter& other) {
  if (this == &other) return *this;
  clear();
  num_entries_ = other.num_entries_ < max_entries_ ? other.num_entries_ : max_entries_;
  if (num_entries_ > 0) std::memcpy(entries_, other.entries_, sizeof(nim_adapter_entry) * num_entries_);
  return *this;
}

bool nim_adapter::operator==(const nim_adapter& other) const {
  return num_entries_ == other.num_entries_ &&
         (num_entries_ == 0 || std::memcmp(entries_, other.entries_, sizeof(nim_adapter_entry) * num_entries_) == 0);
}

nim_local_adapter::nim_local_adapter(int n)
    : entries_(alloc_entries<nim_local_adapter_entry>(n, "nim_local_adapter")), max_entries_(n > 0 ? n : 0) {
  clear();
}

nim_local_adapter::~nim_local_adapter() { ccst_free(entries_); }

void nim_local_adapter::clear() {
  num_entries_ = 0;
  if (entries_) std::memset(entries_, 0, sizeof(nim_local_adapter_entry) * max_entries_);
}

bool nim_local_adapter::add_entry(const char* interface_name, const char* nim_name) {
  if (num_entries_ >= max_entries_) return false;
  nim_local_adapter_entry& e = entries_[num_entries_++];
  set_field(e.interface_name, sizeof e.interface_name, interface_name);
  set_field(e.nim_name, sizeof e.nim_name, nim_name);
  return true;
}

bool nim_local_adapter::get_by_interface_name(const char* interface_name, char* nim_name,
                                              std::size_t nim_name_size) const {
  for (int i = 0; i < num_entries_; ++i) {
    if (std::strncmp(entries_[i].interface_name, interface_name, sizeof entries_[i].interface_name) == 0) {
      copy_out(nim_name, nim_name_size, entries_[i].nim_name);
      return true;
    }
  }
  return false;
}

nim_local_adapter& nim_local_adapter::operator=(const nim_local_adapter& other) {
  if (this == &other) return *this;
  clear();
  num_entries_ = other.num_entries_ < max_entries_ ? other.num_entries_ : max_entries_;
  if (num_entries_ > 0) std::memcpy(entries_, other.entries_, sizeof(nim_local_adapter_entry) * num_entries_);
  return *this;
}

bool nim_local_adapter::operator==(const nim_local_adapter& other) const {
  return num_entries_ == other.num_entries_ &&
         (num_entries_ == 0 ||
          std::memcmp(entries_, other.entries_, sizeof(nim_local_adapter_entry) * num_entries_) == 0);
}

void choose_nim_program(const nim_local_adapter& locals, const nim_adapter& types, const char* interface_name,
                        const char* net_path, const char* net_para, bool is_ip_network, std::string& path,
                        std::string& para) {
  char ifname[kNimIfNameLen] = {};
  if (interface_name) std::strncpy(ifname, interface_name, sizeof ifname - 1);
  char type_name[kNimNameLen];
  char p[kNimPathLen], a[kNimParaLen];
  if (locals.get_by_interface_name(ifname, type_name, sizeof type_name) &&
      types.get_by_name(type_name, p, sizeof p, a, sizeof a)) {
    path = p;
    para = a;
    return;
  }
  para = net_para ? net_para : "";
  if (net_path && net_path[0] != '\0')
    path = net_path;
  else
    path = is_ip_network ? kDefaultIpNimPath : kNoNimDefined;
}
