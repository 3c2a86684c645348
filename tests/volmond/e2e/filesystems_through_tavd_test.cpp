// File systems as an administrator uses them through the monitoring daemon,
// which starts volmond when a command needs it, in a private mount namespace
// of this test with a loop device and a fixture /etc/fstab: the harvested
// attributes equal what dumpe2fs -h shows, online mounts the file system (as
// registered for root, with no option of its own), offline unmounts it and is
// refused while a process holds
// it, and the percent of space used equals df's. Needs CAP_SYS_ADMIN (skipped
// with a message without it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;

constexpr const char* kClass = "ZEQ.FileSystem";

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string dump_field(const std::string& dump, const std::string& name) {
  std::size_t p = dump.find("\n" + name + ":");
  if (p == std::string::npos) return "<none>";
  std::size_t s = dump.find_first_not_of(' ', p + name.size() + 2);
  return dump.substr(s, dump.find('\n', s) - s);
}

std::string errors_text(const std::string& dumpe2fs) {
  if (dumpe2fs == "Continue") return "continue";
  if (dumpe2fs == "Remount read-only") return "remount-ro";
  if (dumpe2fs == "Panic") return "panic";
  return "?" + dumpe2fs;
}

// The options of `dir`'s line in the kernel's list, or "" when nothing is mounted there.
std::string mounted_options(const std::string& dir) {
  std::ifstream in("/proc/self/mounts");
  std::string dev, d, type, opts, rest;
  while (in >> dev >> d >> type >> opts) {
    std::getline(in, rest);
    if (d == dir) return opts;
  }
  return "";
}

std::string g_namespace_refused;

class FileSystemsThroughTavd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One private mount namespace for the whole process, made while it has
    // one thread: every mount below stays in it.
    if (::unshare(CLONE_NEWNS) != 0) {
      g_namespace_refused = std::string("a private mount namespace needs CAP_SYS_ADMIN: ") + std::strerror(errno);
      return;
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      g_namespace_refused = std::string("mounts cannot be made private: ") + std::strerror(errno);
  }
  void SetUp() override {
    if (!g_namespace_refused.empty()) GTEST_SKIP() << g_namespace_refused;
    if (sh("command -v mke2fs").empty() || sh("command -v losetup").empty())
      GTEST_SKIP() << "mke2fs (e2fsprogs) and losetup (mount) are needed";
    char t[] = "/tmp/volmon_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    mnt_ = dir_ + "/mnt";
    std::filesystem::create_directory(mnt_);
    std::string img = dir_ + "/disk.img";
    ASSERT_EQ(std::system(("mke2fs -q -F -t ext3 -m 3 " + img + " 16M >/dev/null 2>&1 && tune2fs -c 25 -e remount-ro " +
                           img + " >/dev/null 2>&1").c_str()),
              0);
    loop_ = sh("losetup -f --show " + img);
    ASSERT_EQ(loop_.rfind("/dev/loop", 0), 0u) << "no loop device: " << loop_;
    // The fixture file system table names the loop device.
    std::ofstream(dir_ + "/fstab") << "# fixture\n" << loop_ << " " << mnt_ << " ext3 defaults 0 2\n";
    ASSERT_EQ(::mount((dir_ + "/fstab").c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    fstab_bound_ = true;
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("volmond/filesystem")}, "ZEQ.VOLMON");
    node_->start();
    if (HasFatalFailure()) return;
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->ok()) << node_->logs();
  }
  void TearDown() override {
    client_.reset();
    node_.reset();
    if (!mnt_.empty()) ::umount2(mnt_.c_str(), MNT_DETACH);
    if (fstab_bound_) ::umount2("/etc/fstab", MNT_DETACH);
    if (!loop_.empty()) std::system(("losetup -d " + loop_).c_str());
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  kz_resource_handle_t loop_resource() {
    std::string sel = "Dev == \"" + loop_ + "\"";
    std::vector<kz_resource_handle_t> hs;
    node_->wait_until([&] {
      hs = enumerate(client_->s(), kClass, sel.c_str());
      return !hs.empty();
    });
    EXPECT_EQ(hs.size(), 1u) << node_->logs();
    return hs.empty() ? kz_resource_handle_t{} : hs[0];
  }
  std::uint32_t op_state(const kz_resource_handle_t& h) { return query(client_->s(), h, {"OpState"}, true)[0].v.val_uint32; }
  std::string dir_, mnt_, loop_;
  bool fstab_bound_ = false;
  std::unique_ptr<ManagerNode> node_;
  std::unique_ptr<Client> client_;
};

TEST_F(FileSystemsThroughTavd, HarvestedAttributesEqualDumpe2fs) {
  kz_resource_handle_t h = loop_resource();
  auto v = query(client_->s(), h,
                 {"Name", "MountPoint", "Dev", "Vfs", "FsState", "ErrorsBehavior", "ReservedBlock", "MountCount",
                  "MaxMntCount", "DumpInterval", "FsckPass", "MountDir", "Variety"},
                 false);
  ASSERT_EQ(v[0].error, 0u) << v[0].error_text << node_->logs();
  std::string dump = sh("dumpe2fs -h " + loop_ + " 2>/dev/null");
  EXPECT_EQ(v[0].text, mnt_);
  EXPECT_EQ(v[1].text, mnt_);
  EXPECT_EQ(v[2].text, loop_);
  EXPECT_EQ(v[3].text, "ext3");
  EXPECT_EQ(v[4].text, dump_field(dump, "Filesystem state"));
  EXPECT_EQ(v[5].text, errors_text(dump_field(dump, "Errors behavior")));
  EXPECT_EQ(std::to_string(v[6].v.val_uint32), dump_field(dump, "Reserved block count"));
  EXPECT_EQ(std::to_string(v[7].v.val_uint32), dump_field(dump, "Mount count"));
  EXPECT_EQ(std::to_string(v[8].v.val_int32), dump_field(dump, "Maximum mount count"));
  EXPECT_EQ(v[9].v.val_uint32, 0u);
  EXPECT_EQ(v[10].v.val_uint32, 2u);
  EXPECT_EQ(v[11].text, "");
  EXPECT_EQ(v[12].v.val_uint32, 6u);
}

TEST_F(FileSystemsThroughTavd, OnlineMountsOfflineUnmountsAndAHeldFileSystemStays) {
  kz_resource_handle_t h = loop_resource();
  bool mtab_link = std::filesystem::is_symlink("/etc/mtab");
  EXPECT_EQ(op_state(h), 2u) << node_->logs();
  mc_rsrc_hndl_rsp_t* r = nullptr;
  ASSERT_EQ(mc_online_bp(client_->s(), &r, &h, nullptr), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
  mc_free_response(r);
  ASSERT_TRUE(node_->wait_until([&] { return !mounted_options(mnt_).empty(); })) << node_->logs();
  // Root's online adds no option of the manager's own.
  std::string opts = mounted_options(mnt_);
  EXPECT_EQ(opts.find("nosuid"), std::string::npos) << opts;
  EXPECT_EQ(opts.find("nodev"), std::string::npos) << opts;
  EXPECT_TRUE(node_->wait_until([&] { return op_state(h) == 1u; })) << node_->logs();
  if (mtab_link) {
    EXPECT_TRUE(std::filesystem::is_symlink("/etc/mtab")) << "a link to the kernel's list is left alone";
  }

  // Space: a file of 5 MiB, then the percentage as df shows it.
  ASSERT_EQ(std::system(("dd if=/dev/zero of=" + mnt_ + "/data bs=1M count=5 status=none && sync").c_str()), 0);
  std::string df = sh("df -P " + mnt_ + " | awk 'NR==2 {print $5}'");
  auto used = query(client_->s(), h, {"PercentTotUsed", "PercentINodeUsed"}, true);
  EXPECT_EQ(std::to_string(used[0].v.val_int32) + "%", df) << node_->logs();
  std::string dfi = sh("df -P -i " + mnt_ + " | awk 'NR==2 {print $5}'");
  EXPECT_EQ(std::to_string(used[1].v.val_int32) + "%", dfi);

  // A refresh harvests again: the mount directory and options are seen.
  mc_class_name_rsp_t* cr = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_refresh_config_bp(client_->s(), &cr, &n, kClass), 0);
  mc_free_response(cr);
  auto v = query(client_->s(), h, {"MountDir", "NoSuid", "NoDev", "Size"}, false);
  EXPECT_EQ(v[0].text, mnt_);
  EXPECT_NE(v[1].text, "nosuid");
  EXPECT_NE(v[2].text, "nodev");
  EXPECT_GT(v[3].v.val_uint64, 10000u);

  // A process holds it: offline is refused by the kernel and it stays mounted.
  int held = ::open((mnt_ + "/data").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(mc_offline_bp(client_->s(), &r, 0, &h, nullptr), 0);
  mc_free_response(r);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(mounted_options(mnt_).empty()) << "still mounted while held";
  EXPECT_TRUE(node_->wait_until([&] { return op_state(h) == 1u; })) << node_->logs();
  ::close(held);
  ASSERT_EQ(mc_offline_bp(client_->s(), &r, 0, &h, nullptr), 0);
  mc_free_response(r);
  EXPECT_TRUE(node_->wait_until([&] { return mounted_options(mnt_).empty(); })) << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] { return op_state(h) == 2u; })) << node_->logs();
}

}  // namespace

namespace {

// The same as an administrator types it: reslist-api shows the loop device's
// file system, resstart-api mounts it, resstop-api unmounts it.
TEST_F(FileSystemsThroughTavd, DrivenWithTheResourceCommands) {
  std::string sel = "ZEQ.FileSystem::Dev==\"" + loop_ + "\"";
  auto listed = [&] { return admin(node_->node(), "reslist-api", {"-s", sel + "::Name::Vfs::OpState"}); };
  auto r = listed();
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  EXPECT_EQ(r.out, mnt_ + "::ext3::2\n");
  r = admin(node_->node(), "resstart-api", {"-s", sel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(node_->wait_until([&] { return !mounted_options(mnt_).empty(); })) << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] { return listed().out == mnt_ + "::ext3::1\n"; })) << listed().out;
  std::string opts = mounted_options(mnt_);
  EXPECT_EQ(opts.find("nosuid"), std::string::npos) << opts;
  r = admin(node_->node(), "resstop-api", {"-s", sel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(node_->wait_until([&] { return mounted_options(mnt_).empty(); })) << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] { return listed().out == mnt_ + "::ext3::2\n"; })) << listed().out;
}

}  // namespace
