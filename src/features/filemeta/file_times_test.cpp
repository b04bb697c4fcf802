/*
 * Runs the time copy on real files in a temporary directory. One test stamps the source with known
 * times and reads the target back through stat; the other makes the copy fail at the source or at
 * the target and compares the error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "features/filemeta/file_times.h"
#include "service/sql/test_support.h"

namespace tw::features::filemeta {
namespace {

using service::sql::testing::TempDir;

// A failed stat is recorded without ending the test, and the zeroed struct is returned.
struct stat stat_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st;
}

TEST(FileTimes, CopiesAccessAndWriteTimesOnly) {
  TempDir dir("file-times");
  const std::string in = (dir.path() / "in.jpg").string();
  const std::string out = (dir.path() / "out.jpg").string();
  std::ofstream(in) << "input";
  std::ofstream(out) << "output";
  // utimensat takes the access time first, then the write time. The two differ in seconds and
  // nanoseconds, so swapped or truncated times would show.
  const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);

  ASSERT_TRUE(filemeta_copy_file_times(in, out));
  const struct stat st = stat_of(out);
  EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123'456'789);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
  // The target gets opened for writing, which must not truncate it.
  std::ifstream back(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "output");
}

TEST(FileTimes, FailsNamingTheStep) {
  TempDir dir("file-times");
  const std::string file = (dir.path() / "f").string();
  const std::string missing = (dir.path() / "missing").string();
  std::ofstream(file) << "x";
  struct Row {
    std::string source;
    std::string target;
    std::string expected;
  };
  // The last row's target exists, but a directory cannot be opened for writing.
  for (const Row& row : std::vector<Row>{
           {missing, file, "fs-metadata-error path=\"" + missing + "\""},
           {file, missing, "file-times-open-error path=\"" + missing + "\""},
           {file, dir.path().string(),
            "file-times-open-error path=\"" + dir.path().string() + "\""},
       }) {
    auto r = filemeta_copy_file_times(row.source, row.target);
    ASSERT_FALSE(r) << row.expected;
    EXPECT_EQ(r.error().message(), row.expected);
    EXPECT_NE(r.error().root_cause().find("(os error"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw::features::filemeta
