// What a scheduling run reads of the tracked files: its own copy of each, shared by the run and
// the checks it leaves for the next one, and a run's candidates as positions in that copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/media_file_source.h"
#include "features/common/media_type.h"

namespace tw::features::mf {
namespace trigger {

// What a run reads of a tracked file, in the run's own copy: the preview's path and the size are
// left out, since no step of the run reads them.
struct RunFile {
  std::string id;
  std::string input_path;
  std::optional<nlohmann::json> presets_global;
  common::MediaType media_type = common::MediaType::video;
  common::MediaFileSource source;
};

}  // namespace trigger

// Every tracked file as a run reads it, in ascending byte order of the ids, with the count of
// changes of the tracked files it was copied at. One block of records, shared by the runs and the
// checks read ahead, rather than a tree of copied records; copied again only once the tracked
// files changed: a run begins at every job's end, and with ten thousand tracked files, most of
// them done, a fresh copy each time would outweigh the rest of the run.
struct TrackedRunFiles {
  std::uint64_t changes = 0;
  std::vector<trigger::RunFile> files;
};

namespace trigger {

// A run's candidates: some of the tracked files, in their order.
class RunFiles {
 public:
  explicit RunFiles(std::shared_ptr<const TrackedRunFiles> tracked)
      : tracked_(std::move(tracked)) {}
  const RunFile& operator[](std::size_t i) const { return tracked_->files[picked_[i]]; }
  std::size_t size() const { return picked_.size(); }
  void reserve(std::size_t count) { picked_.reserve(count); }
  void pick(std::uint32_t at) { picked_.push_back(at); }
  // Where the candidate at `i` stands in the tracked files: two runs' candidates taken from one
  // copy are the same file at the same place, and the places ascend with the ids.
  std::uint32_t place(std::size_t i) const { return picked_[i]; }
  bool shares_copy(const RunFiles& other) const { return tracked_ == other.tracked_; }

 private:
  std::shared_ptr<const TrackedRunFiles> tracked_;
  // Positions in the tracked files, ascending.
  std::vector<std::uint32_t> picked_;
};

}  // namespace trigger
}  // namespace tw::features::mf
