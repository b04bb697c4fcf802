/*
 * Runs both credential stores through their coroutine interface, with block_on waiting for each
 * result, and checks what they leave behind. The file-backed tests share a fixture that gives each
 * test its own folder and a two-thread pool, and they look at the real disk: modes, leftover
 * names, error texts. One of them forks a child that a signal ends in mid-write, then inspects the
 * folder from the parent. The rest run a table through the UTF-8 check and switch the in-memory
 * store's failures on and off.
 */
#include "platform/credentials/file_credential_store.h"
#include "platform/credentials/memory_credential_store.h"

#include "lib/runtime/block_on.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace tw::platform::credentials {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class FileCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test programs that run side by side out of each other's
    // folders. An id can come round again, so SetUp clears the folder before creating it.
    root_ = fs::temp_directory_path() /
            ("tw-cred-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  // Outlives the stores, which are locals of the test bodies and hold only its executor.
  asio::thread_pool pool_{2};
};

TEST_F(FileCredentialStoreTest, WritesPrivateFileAndReadsItBack) {
  FileCredentialStore store(root_ / "data" / "credentials", pool_.get_executor());
  // Neither folder nor item exists yet, and that is a successful read: the outer Result says
  // whether the read worked, the inner optional whether there was an item.
  auto absent =
      runtime::block_on(pool_.get_executor(), store.secure_store_read("database-encryption-key"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                store.secure_store_write("database-encryption-key", "first")));
  // The second write must replace the first, and its two-byte "é" must pass the UTF-8 check on the
  // way back.
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                store.secure_store_write("database-encryption-key", "sécond")));
  auto back =
      runtime::block_on(pool_.get_executor(), store.secure_store_read("database-encryption-key"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value_or(""), "sécond");

  struct stat st {};
  // st_mode also carries the file type, so the mask 0777 keeps just the permission bits.
  ASSERT_EQ(::stat((root_ / "data" / "credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "data" / "credentials" / "database-encryption-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the item remains: the temporary file was renamed, not left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "data" / "credentials"), {}), 1);

  // Deleted, and deleting what is gone is no failure.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                  store.secure_store_delete("database-encryption-key")));
  EXPECT_FALSE(
      runtime::block_on(pool_.get_executor(), store.secure_store_read("database-encryption-key"))
          ->has_value());
}

TEST_F(FileCredentialStoreTest, RefusesBadUtf8NamesOutsideTheFolderAndUnreadableItems) {
  const auto dir = root_ / "credentials";
  FileCredentialStore store(dir, pool_.get_executor());
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(), store.secure_store_write("item", "x")));
  // Planted directly on disk: 0xC3 opens a two-byte sequence, but 0x28 is "(" and not a
  // continuation byte.
  std::ofstream(dir / "bad") << "\xC3\x28";
  auto bad = runtime::block_on(pool_.get_executor(), store.secure_store_read("bad"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "credential-store-invalid-utf8 name=bad");

  // The names break different rules: empty, leading dot with a slash, leading dot alone, slash
  // alone.
  for (const char* name : {"", "../escape", ".hidden", "a/b"}) {
    auto r = runtime::block_on(pool_.get_executor(), store.secure_store_write(name, "x"));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), std::string("credential-store-invalid-name name=") + name);
  }
  // The store's folder is root_/credentials, so "../escape" would have landed here.
  EXPECT_FALSE(fs::exists(root_ / "escape"));

  // A folder in the item's place is a read failure, not an absent item.
  fs::create_directories(dir / "folder");
  // Opening a folder read-only succeeds; it is the read that fails, with EISDIR.
  EXPECT_FALSE(
      runtime::block_on(pool_.get_executor(), store.secure_store_read("folder")).has_value());
}

TEST_F(FileCredentialStoreTest, WriteFailsWhenTheFolderCannotBeCreated) {
  // A regular file in the parent's place makes mkdir fail for root too, which a folder without
  // write permission would not.
  std::ofstream(root_ / "file") << "x";
  FileCredentialStore store(root_ / "file" / "credentials", pool_.get_executor());
  auto r = runtime::block_on(pool_.get_executor(), store.secure_store_write("item", "x"));
  ASSERT_FALSE(r.has_value());
  // With position 0, rfind can match only at the start, so this tests the prefix and leaves the
  // path and system text open.
  EXPECT_EQ(r.error().message().rfind("credential-store-create-dir path=", 0), 0u);
  EXPECT_NE(r.error().os_errno(), 0);
}

// A start stopped while it writes the new key (here by the file-size limit, whose signal ends the
// process in the middle of the write) leaves no candidate key on disk; what an earlier program
// left under the store's temporary names goes at the next start, and nothing else does.
TEST_F(FileCredentialStoreTest, AWriteStoppedHalfWayLeavesNoCandidateAndStaleOnesGoAtTheNextStart) {
  const auto dir = root_ / "credentials";
  const std::string key(64, 'k');
  // The child has only the forking thread, not the pool's workers. That is why it calls
  // write_blocking directly: work posted to the pool would never run there.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The default action of SIGXFSZ is to dump core; a zero limit stops that.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // The 64-byte key crosses the limit in two steps: the first write stores 10 bytes and returns
    // short, and the next, starting at the limit, raises SIGXFSZ.
    const rlimit ten_bytes{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &ten_bytes);
    // If the write returned after all, _exit would end the child with status 0, without running
    // the parent's exit handlers, and the signal check below would fail.
    FileCredentialStore store(dir, pool_.get_executor());
    (void)store.write_blocking("database-encryption-key", key);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // The folder is made before the secret is written, so its presence shows that the child got that
  // far and the empty listing means something.
  ASSERT_TRUE(fs::is_directory(dir));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();

  // These fit the temporary pattern in full; the last belongs to another item, since the sweep is
  // not limited to the name being read.
  const std::vector<std::string> stale = {".database-encryption-key.tmp-AbCdEfGh1234",
                                          ".database-encryption-key.tmp-000000000000",
                                          ".other-item.tmp-zzzzzzzzzzzz"};
  // Each misses the pattern by one point: no leading dot or infix at all, 5 characters instead of
  // 12, a suffix after the random part, no leading dot.
  const std::vector<std::string> kept = {"notes.txt", ".database-encryption-key.tmp-short",
                                         ".database-encryption-key.tmp-AbCdEfGh1234.bak",
                                         "database-encryption-key.tmp-AbCdEfGh1234"};
  for (const auto& name : stale)
    std::ofstream(dir / name) << "candidate";
  for (const auto& name : kept)
    std::ofstream(dir / name) << "user";
  // A new store has a new once-flag, so it stands for the next start. Its first read sweeps even
  // though the item is absent.
  FileCredentialStore next(dir, pool_.get_executor());
  auto absent =
      runtime::block_on(pool_.get_executor(), next.secure_store_read("database-encryption-key"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  for (const auto& name : stale)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                next.secure_store_write("database-encryption-key", key)));
  // The four kept files plus the new item make 5, so the write left no temporary file either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}),
            static_cast<std::ptrdiff_t>(kept.size() + 1));
}

TEST(Utf8Test, AcceptsWellFormedAndRefusesMalformedSequences) {
  // Decoded naively, C0 AF gives 0x2F, which fits in one byte; ED A0 80 gives U+D800; F4 90 80 80
  // gives U+110000.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // stray continuation
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(MemoryCredentialStoreTest, CountsCallsAndFailsOnDemand) {
  asio::thread_pool pool(1);
  MemoryCredentialStore store;
  store.fail_reads("keyring locked");
  auto r = runtime::block_on(pool.get_executor(), store.secure_store_read("k"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "keyring locked");
  store.fail_reads(std::nullopt);
  store.fail_writes("keyring read-only");
  EXPECT_FALSE(
      runtime::block_on(pool.get_executor(), store.secure_store_write("k", "v")).has_value());
  // get() ignores the failure switches, so it shows that the refused write stored nothing.
  EXPECT_FALSE(store.get("k").has_value());
  store.fail_writes(std::nullopt);
  EXPECT_TRUE(
      runtime::block_on(pool.get_executor(), store.secure_store_write("k", "v")).has_value());
  EXPECT_EQ(runtime::block_on(pool.get_executor(), store.secure_store_read("k"))->value_or(""),
            "v");
  // Refused calls count too: one failed and one successful read, and the same for writes. The
  // get() above is not counted.
  EXPECT_EQ(store.read_count(), 2u);
  EXPECT_EQ(store.write_count(), 2u);
  store.fail_deletes("keyring locked");
  EXPECT_FALSE(runtime::block_on(pool.get_executor(), store.secure_store_delete("k")));
  EXPECT_TRUE(store.get("k").has_value());
  store.fail_deletes(std::nullopt);
  EXPECT_TRUE(runtime::block_on(pool.get_executor(), store.secure_store_delete("k")));
  // Deleting a missing item succeeds, as with the file store.
  EXPECT_TRUE(runtime::block_on(pool.get_executor(), store.secure_store_delete("k")));
  EXPECT_FALSE(store.get("k").has_value());
}

}  // namespace
}  // namespace tw::platform::credentials
