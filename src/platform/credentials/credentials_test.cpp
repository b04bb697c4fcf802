#include "platform/credentials/file_credential_store.h"
#include "platform/credentials/memory_credential_store.h"

#include "lib/runtime/block_on.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace tw::platform::credentials {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class FileCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tw-cred-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  asio::thread_pool pool_{2};
};

TEST_F(FileCredentialStoreTest, WritesPrivateFileAndReadsItBack) {
  FileCredentialStore store(root_ / "data" / "credentials", pool_.get_executor());
  auto absent =
      runtime::block_on(pool_.get_executor(), store.secure_store_read("database-encryption-key"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                store.secure_store_write("database-encryption-key", "first")));
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(),
                                store.secure_store_write("database-encryption-key", "sécond")));
  auto back =
      runtime::block_on(pool_.get_executor(), store.secure_store_read("database-encryption-key"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value_or(""), "sécond");

  struct stat st {};
  ASSERT_EQ(::stat((root_ / "data" / "credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ / "data" / "credentials" / "database-encryption-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the item remains: the temporary file was renamed, not left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "data" / "credentials"), {}), 1);
}

TEST_F(FileCredentialStoreTest, RefusesBadUtf8NamesOutsideTheFolderAndUnreadableItems) {
  const auto dir = root_ / "credentials";
  FileCredentialStore store(dir, pool_.get_executor());
  ASSERT_TRUE(runtime::block_on(pool_.get_executor(), store.secure_store_write("item", "x")));
  std::ofstream(dir / "bad") << "\xC3\x28";
  auto bad = runtime::block_on(pool_.get_executor(), store.secure_store_read("bad"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "credential-store-invalid-utf8 name=bad");

  for (const char* name : {"", "../escape", ".hidden", "a/b"}) {
    auto r = runtime::block_on(pool_.get_executor(), store.secure_store_write(name, "x"));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), std::string("credential-store-invalid-name name=") + name);
  }
  EXPECT_FALSE(fs::exists(root_ / "escape"));

  // A folder in the item's place is a read failure, not an absent item.
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(
      runtime::block_on(pool_.get_executor(), store.secure_store_read("folder")).has_value());
}

TEST_F(FileCredentialStoreTest, WriteFailsWhenTheFolderCannotBeCreated) {
  std::ofstream(root_ / "file") << "x";
  FileCredentialStore store(root_ / "file" / "credentials", pool_.get_executor());
  auto r = runtime::block_on(pool_.get_executor(), store.secure_store_write("item", "x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("credential-store-create-dir path=", 0), 0u);
  EXPECT_NE(r.error().os_errno(), 0);
}

TEST(Utf8Test, AcceptsWellFormedAndRefusesMalformedSequences) {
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
  EXPECT_FALSE(store.get("k").has_value());
  store.fail_writes(std::nullopt);
  EXPECT_TRUE(
      runtime::block_on(pool.get_executor(), store.secure_store_write("k", "v")).has_value());
  EXPECT_EQ(runtime::block_on(pool.get_executor(), store.secure_store_read("k"))->value_or(""),
            "v");
  EXPECT_EQ(store.read_count(), 2u);
  EXPECT_EQ(store.write_count(), 2u);
}

}  // namespace
}  // namespace tw::platform::credentials
