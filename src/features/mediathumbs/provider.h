// Previews for the files of the media-file list: a frame of a video or GIF, a small WebP still
// of an image, the shared audio picture, or for a PDF the marker "sips-error" that tells the
// front end to draw the preview from the file itself.
//
// The media-file handler asks once per added file (`mediathumbs_request_preview`); the work runs
// in the background, writes the preview into "previews-media" under the cache directory, records
// its location as the file's `thumbnailPath` and posts notice 0 to the engine's notifier so that
// the file list is published again. A preview is best effort: a failure leaves the path empty and
// is dropped. At most `max_concurrent_runs` preview ffmpeg processes run at once, at the nice
// value `run_nice`; each run is killed when it lasts longer than `run_timeout`, and when the
// handler removes the file (`mediathumbs_file_removed`), which also keeps the preview from being
// recorded or announced.
//
//   Provider provider(app, ffmpeg, notify, runtime);
//   auto ready = co_await mediathumbs_provider_init(provider);  // at start
//   provider.mediathumbs_request_preview(id, "/in/clip.mp4", MediaType::video, records);
//   provider.mediathumbs_file_removed(id);                      // the file left the list
#pragma once

#include "features/common/media_type.h"
#include "lib/runtime/runtime.h"
#include "service/ffmpeg/ffmpeg.h"
#include "service/osexec/process_output.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::features::mediathumbs {

inline constexpr std::string_view kPreviewDirectory = "previews-media";
inline constexpr std::string_view kAudioPictureResource = "resources/images/thumbnail-audio.png";
inline constexpr std::string_view kPdfMarker = "sips-error";
// The notice kind that announces a changed file record.
inline constexpr std::uint8_t kUpdateNotice = 0;

// What previews need of the media-file handler's records: the handler implements it over its
// locked map of file records.
class MediaFileThumbnailRecords {
 public:
  virtual ~MediaFileThumbnailRecords() = default;
  // Replaces `thumbnailPath` of the tracked file `file_id`; false (and nothing changed) when the
  // file is not tracked (any more).
  virtual bool replace_thumbnail_path(std::string_view file_id, std::string path) = 0;
};

// The extension engine's notifier (`engine_notifier_notify`): hands a one-byte notice to the
// engine's event channel in the background and returns at once.
using EngineNotify = std::function<void(std::uint8_t kind)>;

struct PreviewRequest {
  std::string file_id;
  std::string input_path;
  common::MediaType media_type = common::MediaType::video;
};

struct FileRemoved {};

// Tells a preview under way that the handler removed its file (the sender side lives with the
// provider and is released on removal).
class FileRemovalWatch {
 public:
  explicit FileRemovalWatch(Receiver<FileRemoved> receiver) : receiver_(std::move(receiver)) {}
  bool removed() { return receiver_.try_receive().status == ReceiveStatus::kClosed; }
  // Completes once the file is removed.
  boost::asio::awaitable<void> wait() { (void)co_await receiver_.async_receive(); }

 private:
  Receiver<FileRemoved> receiver_;
};

struct ProviderOptions {
  // Where the preview tasks run; the run time's workers when unset.
  std::optional<boost::asio::any_io_executor> executor;
  // 0: one run per logical processor.
  std::size_t max_concurrent_runs = 0;
  std::chrono::milliseconds run_timeout = std::chrono::seconds(30);
  // A large drop asks for a preview of every file at once, and those runs took every processor
  // from the jobs started beside them: the job slots sat idle between their tools about three
  // times as long while previews ran as after. At this value they use what the jobs leave.
  int run_nice = 10;
};

class Provider {
 public:
  // `app` is held weakly (the provider lives in the app's own state) for its path resolver.
  Provider(std::weak_ptr<platform::shell::App> app, service::ffmpeg::Ffmpeg ffmpeg,
           EngineNotify notify, runtime::Runtime& runtime, ProviderOptions options = {});

  // Queues the request (replacing one waiting under the same id) and returns at once. A queued
  // request holds only what names its file; preview tasks, no more of them than run slots, take
  // the queued requests one after another.
  void mediathumbs_request_preview(std::string file_id, std::string input_path,
                                   common::MediaType media_type,
                                   std::shared_ptr<MediaFileThumbnailRecords> records);

  // The handler removed the file: a waiting request is dropped, a running ffmpeg is killed, and
  // nothing is recorded or announced for it.
  void mediathumbs_file_removed(std::string_view file_id);

  // While a hold lives, requests are queued but start no preview task; when the last hold ends,
  // as many tasks start as the run slots leave room for. An intake of thousands of files holds
  // the starts until it returns its answer: the previews' processes, niced as they are, took most
  // of the processors from the intake's own work meanwhile (in one scheduling group with it).
  class StartHold {
   public:
    explicit StartHold(const Provider& provider);
    ~StartHold();
    StartHold(const StartHold&) = delete;
    StartHold& operator=(const StartHold&) = delete;

   private:
    std::shared_ptr<const Provider> provider_;
  };
  [[nodiscard]] StartHold mediathumbs_hold_starts() const { return StartHold(*this); }

  std::size_t max_concurrent_runs() const;

 private:
  friend boost::asio::awaitable<Result<void>> mediathumbs_provider_init(const Provider& provider);
  friend boost::asio::awaitable<bool> mediathumbs_process_next(Provider provider);
  friend boost::asio::awaitable<void> mediathumbs_preview_task(Provider provider);
  friend boost::asio::awaitable<Result<bool>> create_video_preview(const Provider&,
                                                                   const PreviewRequest&,
                                                                   MediaFileThumbnailRecords&,
                                                                   FileRemovalWatch&);
  friend boost::asio::awaitable<Result<bool>> create_image_preview(const Provider&,
                                                                   const PreviewRequest&,
                                                                   MediaFileThumbnailRecords&,
                                                                   FileRemovalWatch&);
  friend Result<bool> record_audio_picture(const Provider&, const PreviewRequest&,
                                           MediaFileThumbnailRecords&);

  struct RunToken {};
  // A waiting request under its file id, which is not held a second time.
  struct QueuedPreview {
    std::string input_path;
    common::MediaType media_type = common::MediaType::video;
    std::shared_ptr<MediaFileThumbnailRecords> records;
  };
  struct Shared {
    explicit Shared(std::size_t run_limit) : runs(run_limit) {}
    std::mutex mutex;
    std::unordered_map<std::string, QueuedPreview> pending;
    // The preview tasks alive; at most `runs`.
    std::size_t tasks = 0;
    // The previews under way by file id, each with the sender its removal watch listens to.
    std::unordered_multimap<std::string, std::pair<std::uint64_t, Sender<FileRemoved>>> active;
    std::uint64_t next_serial = 1;
    // The run limit: `running` runs hold a slot; the others wait in arrival order, each on a
    // channel of its own that a finishing run hands its slot to. A waiter has the slot once it is
    // taken off `waiting`, whether or not the hand-over reaches it.
    std::size_t runs;
    std::size_t running = 0;
    std::deque<std::pair<std::uint64_t, Sender<RunToken>>> waiting;
    // Set when the last handle outside the preview tasks is gone: no new preview starts.
    bool closed = false;
    // The `StartHold`s alive; while any is, requests start no task.
    std::size_t holds = 0;
  };
  // Held only by the handles outside the preview tasks. Its end releases every removal watch,
  // so waiting and running previews end (their processes killed) instead of outliving the
  // application in a cycle through their own provider copy.
  struct Lifetime {
    explicit Lifetime(std::shared_ptr<Shared> of) : shared(std::move(of)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime();
    std::shared_ptr<Shared> shared;
  };

  // Spawns `count` preview tasks, already counted in `tasks`.
  void start_tasks(std::size_t count) const;

  // Waits for a run slot, or for the file's removal (false: no slot is held).
  boost::asio::awaitable<bool> acquire_run(FileRemovalWatch& removal) const;
  void release_run() const;

  // Runs the preview ffmpeg under the run limit and the deadline. When the file is removed
  // first, a waiting run never starts and a started one is killed; the answer is then nullopt.
  // The lookup's error comes back unchanged, the run's under `run_error_key`.
  boost::asio::awaitable<Result<std::optional<service::osexec::SimpleCommandOutput>>> run_ffmpeg(
      std::vector<std::string_view> args, FileRemovalWatch& removal,
      std::string_view run_error_key) const;

  std::weak_ptr<platform::shell::App> app_;
  service::ffmpeg::Ffmpeg ffmpeg_;
  EngineNotify notify_;
  runtime::Runtime* runtime_;
  boost::asio::any_io_executor executor_;
  std::chrono::milliseconds run_timeout_;
  int run_nice_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Lifetime> lifetime_;
};

// Resolves "previews-media" against the cache directory ("mediathumbs-provider-init") and
// creates it with its parents ("fs-create-dir-error"); previews of earlier runs stay.
boost::asio::awaitable<Result<void>> mediathumbs_provider_init(const Provider& provider);

// Takes one waiting request (any), makes its preview, posts the update notice when a record took
// the result; false when none was waiting (or the provider is closed). Failures are dropped.
boost::asio::awaitable<bool> mediathumbs_process_next(Provider provider);

// One preview task: takes waiting requests until none is left.
boost::asio::awaitable<void> mediathumbs_preview_task(Provider provider);

// "{id}.jpg" from the frame ffmpeg's thumbnail filter picks. True when a record took the path;
// false without a record when the file was removed meanwhile.
// Errors: "path-to-str-error: paths={}", "resolve-path-error path={}", the ffmpeg lookup's,
// "ffmpeg-create-video-preview-error" over the runner's, "ffmpeg-create-video-preview-failed {}".
boost::asio::awaitable<Result<bool>> create_video_preview(const Provider& provider,
                                                          const PreviewRequest& request,
                                                          MediaFileThumbnailRecords& records,
                                                          FileRemovalWatch& removal);

// "{id}.webp", at most 640x480, quality 13. Errors as for videos, with
// "ffmpeg-create-image-preview-error" and "ffmpeg-create-image-preview-failed {}".
boost::asio::awaitable<Result<bool>> create_image_preview(const Provider& provider,
                                                          const PreviewRequest& request,
                                                          MediaFileThumbnailRecords& records,
                                                          FileRemovalWatch& removal);

// The shared audio picture's resolved path as the file's preview ("audio-thumbnail-path").
Result<bool> record_audio_picture(const Provider& provider, const PreviewRequest& request,
                                  MediaFileThumbnailRecords& records);

// Records `path` as the file's `thumbnailPath`; true when the file is still tracked. (The
// handler's records cannot be poisoned here, so there is no failure.)
Result<bool> media_files_state_set_thumbnail_path(MediaFileThumbnailRecords& records,
                                                  std::string_view file_id, std::string path);

// The macOS variant built on "/usr/bin/sips"; elsewhere it fails at once with
// "sips-unavailable-outside-macos".
boost::asio::awaitable<Result<bool>> sips_create_preview(const Provider& provider,
                                                         const PreviewRequest& request,
                                                         MediaFileThumbnailRecords& records);

}  // namespace tw::features::mediathumbs
