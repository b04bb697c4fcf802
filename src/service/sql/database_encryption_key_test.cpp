/*
 * Tests the key's life cycle against an in-memory credential store, whose counters and switchable
 * failures show how often the store was used and not just which key came back. Coroutines run on a
 * thread pool, one at a time through block_on, or through start_on where calls must overlap.
 */
#include "service/sql/database_encryption_key.h"

#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace tw::service::sql {
namespace {

using platform::credentials::MemoryCredentialStore;
using testing::start_on;

class DatabaseEncryptionKeyTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  // Built from store_, which must therefore be declared before it.
  DatabaseEncryptionKey holder_{store_};
  // Declared last, so it is destroyed first and its threads are joined while the store and the
  // holder still exist.
  boost::asio::thread_pool pool_{4};
};

TEST_F(DatabaseEncryptionKeyTest, CleanStoreGetsOneKeyAndLaterCallsStayInMemory) {
  auto first = tw::runtime::block_on(pool_, database_encryption_key(holder_));
  ASSERT_TRUE(first.has_value()) << first.error().full_text();
  EXPECT_TRUE(is_valid_database_encryption_key(*first));
  EXPECT_EQ(store_->get("database-encryption-key"), *first);

  DatabaseEncryptionKey copy = holder_;  // copies share the cell
  auto second = tw::runtime::block_on(pool_, database_encryption_key(copy));
  EXPECT_EQ(second.value_or(""), *first);
  // The counts cover both calls: the first read found nothing and led to the one write, the second
  // call did neither.
  EXPECT_EQ(store_->read_count(), 1u);
  EXPECT_EQ(store_->write_count(), 1u);
}

TEST_F(DatabaseEncryptionKeyTest, StoredKeyIsReturnedUnchangedWithoutWriting) {
  // Valid, but practically impossible to generate, so a match proves that it came from the store.
  const std::string stored(64, 'Q');
  store_->put("database-encryption-key", stored);
  EXPECT_EQ(tw::runtime::block_on(pool_, database_encryption_key(holder_)).value_or(""), stored);
  EXPECT_EQ(store_->write_count(), 0u);
}

TEST_F(DatabaseEncryptionKeyTest, ConcurrentFirstCallsCreateOneKey) {
  std::vector<std::future<Result<std::string>>> calls;
  // All ten are started before any result is awaited, so they compete for the empty cell on four
  // threads.
  for (int i = 0; i < 10; ++i) {
    calls.push_back(start_on(pool_, database_encryption_key(holder_)));
  }
  std::set<std::string> keys;
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.has_value());
    keys.insert(*r);
  }
  EXPECT_EQ(keys.size(), 1u);
  // One read means that the other nine calls took the key from the cell.
  EXPECT_EQ(store_->read_count(), 1u);
  EXPECT_EQ(store_->write_count(), 1u);
}

TEST_F(DatabaseEncryptionKeyTest, StoreFailuresLeaveTheCellEmptyForTheNextCall) {
  store_->fail_reads("keyring locked");
  auto read = tw::runtime::block_on(pool_, database_encryption_key(holder_));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(
      read.error().chain(),
      (std::vector<std::string>{"database-encryption-key-get-secure-storage", "keyring locked"}));
  // Reads work again, so the next call gets as far as the write and fails there.
  store_->fail_reads(std::nullopt);

  store_->fail_writes("keyring read-only");
  auto write = tw::runtime::block_on(pool_, database_encryption_key(holder_));
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().chain(),
            (std::vector<std::string>{"database-encryption-key-set-secure-storage",
                                      "keyring read-only"}));
  EXPECT_FALSE(store_->get("database-encryption-key").has_value());
  store_->fail_writes(std::nullopt);

  auto recovered = tw::runtime::block_on(pool_, database_encryption_key(holder_));
  ASSERT_TRUE(recovered.has_value());
  EXPECT_EQ(store_->get("database-encryption-key"), *recovered);
  // One read per call, the failed one included: 1 for the read failure, 1 before the failed write
  // and 1 for the recovery. A cell filled by a failed call would have given fewer.
  EXPECT_EQ(store_->read_count(), 3u);
}

TEST_F(DatabaseEncryptionKeyTest, StoredValueThatIsNotSixtyFourLettersAndDigitsIsRefused) {
  // Lengths 63 and 65 miss the limit by one on either side. The last three values are 64 bytes
  // long and fail on their characters; the final one is 62 letters plus a two-byte "é", so its
  // size alone would pass.
  const std::string refused[] = {"",
                                 std::string(63, 'a'),
                                 std::string(65, 'a'),
                                 std::string(63, 'a') + "'",
                                 std::string(63, 'a') + " ",
                                 std::string(62, 'a') + "\xC3\xA9"};
  for (const auto& value : refused) {
    auto store = std::make_shared<MemoryCredentialStore>();
    store->put("database-encryption-key", value);
    DatabaseEncryptionKey holder(store);
    auto r = tw::runtime::block_on(pool_, database_encryption_key(holder));
    ASSERT_FALSE(r.has_value()) << value;
    EXPECT_EQ(r.error().full_text(), "database-encryption-key-invalid-stored-value");
    // The refused text stays in the store and no new key replaces it.
    EXPECT_EQ(store->get("database-encryption-key"), value);
    EXPECT_EQ(store->write_count(), 0u);
  }
}

TEST(DatabaseEncryptionKeyGenerationTest, DrawsSixtyFourAlphanumericsAfresh) {
  const auto a = generate_database_encryption_key();
  const auto b = generate_database_encryption_key();
  EXPECT_TRUE(is_valid_database_encryption_key(a));
  EXPECT_TRUE(is_valid_database_encryption_key(b));
  // Two honest draws agree with odds of 1 in 62^64, so equal keys would mean a generator that
  // repeats itself.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tw::service::sql
