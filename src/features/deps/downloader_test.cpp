/*
 * Checks what the download work relies on: copies of a downloader share one try-lock, a snapshot
 * contains the update made before it, and the status channel holds a single map. The status map is
 * driven through two handles and then from eight threads, each with a tool name of its own, so no
 * thread's update can hide another's.
 */
#include "features/deps/downloader.h"

#include "features/deps/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tw::features::deps {
namespace {

TEST(DownloaderTest, TheBusyFlagIsATryLockSharedByEveryCopy) {
  testing::DepsFixture f;
  Downloader downloader(f.app, f.provider);
  const Downloader copy = downloader;
  ASSERT_TRUE(downloader.try_take_in_progress());
  EXPECT_FALSE(copy.try_take_in_progress());
  EXPECT_FALSE(downloader.try_take_in_progress());
  // The flag records no owner: the copy may release what the first object took, and either can
  // take it again afterwards.
  copy.release_in_progress();
  EXPECT_TRUE(copy.try_take_in_progress());
  EXPECT_FALSE(downloader.try_take_in_progress());
  downloader.release_in_progress();
  // Another downloader has a flag of its own.
  Downloader other(f.app, f.provider);
  EXPECT_TRUE(other.try_take_in_progress());
  EXPECT_TRUE(downloader.try_take_in_progress());
}

TEST(DownloaderTest, ASnapshotHoldsTheUpdateJustMadeAndEveryEarlierOne) {
  SharedStatusMap statuses;
  const SharedStatusMap shared = statuses;
  EXPECT_TRUE(deps_downloader_statuses_snapshot(statuses).empty());
  deps_downloader_set_status(shared, "ffmpeg", status::Queued{});
  deps_downloader_set_status(statuses, "ffprobe", status::Start{});
  deps_downloader_set_status(shared, "ffmpeg", status::Progress{10});
  EXPECT_EQ(wire::write_json(deps_downloader_statuses_snapshot(statuses)),
            R"({"ffmpeg":{"type":"PROGRESS","percentage":10.0},"ffprobe":{"type":"START"}})");
  // A new map starts empty.
  EXPECT_TRUE(deps_downloader_statuses_snapshot(SharedStatusMap()).empty());

  // Tasks updating side by side: each one's snapshot holds its own latest status.
  constexpr int kTasks = 8;
  constexpr int kUpdates = 200;
  std::vector<std::thread> tasks;
  // One slot per thread, sized before the first thread starts, so the threads count without a
  // lock; the slots are read only after the joins.
  std::vector<int> misses(kTasks, 0);
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      const std::string name = "tool" + std::to_string(t);
      for (int i = 0; i < kUpdates; ++i) {
        deps_downloader_set_status(statuses, name, status::Progress{static_cast<float>(i)});
        auto snapshot = deps_downloader_statuses_snapshot(statuses);
        auto it = snapshot.find(name);
        const auto* p = it == snapshot.end() ? nullptr : std::get_if<status::Progress>(&it->second);
        // Exact comparison works here: the values are whole numbers from 0 to 199, which a float
        // holds without rounding.
        if (!p || p->percentage != static_cast<float>(i)) ++misses[t];
      }
    });
  }
  for (auto& t : tasks)
    t.join();
  EXPECT_EQ(misses, std::vector<int>(kTasks, 0));
  // 8 thread names plus "ffmpeg" and "ffprobe" give 10 entries; 200 updates of one name still
  // leave one.
  EXPECT_EQ(deps_downloader_statuses_snapshot(statuses).size(), kTasks + 2u);
}

TEST(DownloaderTest, TheStatusChannelHoldsOneMapAndClosesWithItsLastSender) {
  auto [tx, rx] = deps_download_status_channel();
  DownloaderStatusMap first{{"ffmpeg", status::Start{}}};
  EXPECT_EQ(tx.try_send(first), SendStatus::kOk);
  EXPECT_EQ(tx.try_send(DownloaderStatusMap{}), SendStatus::kFull);
  auto got = rx.try_receive();
  ASSERT_EQ(got.status, ReceiveStatus::kValue);
  EXPECT_EQ(wire::write_json(*got.value), wire::write_json(first));
  // With a second sender alive the channel has to outlast the first, so both are dropped below
  // before the close is expected.
  auto copy = tx;
  EXPECT_EQ(copy.try_send(DownloaderStatusMap{}), SendStatus::kOk);
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  // A map sent before the last sender went away is still delivered; the close shows only once the
  // channel is empty.
  got = rx.try_receive();
  EXPECT_EQ(got.status, ReceiveStatus::kValue);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kClosed);
}

}  // namespace
}  // namespace tw::features::deps
