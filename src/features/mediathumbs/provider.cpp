/*
 * Makes preview pictures for media files, running ffmpeg in the background where one is needed,
 * and records each picture's path with its file. A request queues the file under its id, and a
 * bounded number of tasks take files from the queue until it is empty. Copies of a Provider share
 * the queue, the files in work and the counts behind one mutex, which is not held across a
 * co_await. Removing a file takes it off the queue and drops the sender that its run watches,
 * which cancels the run.
 */
#include "features/mediathumbs/provider.h"

#include "features/mf/audio_file_name.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell.h"
#include "service/osexec/run_to_completion.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

namespace tw::features::mediathumbs {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace osexec = service::osexec;
using platform::shell::BaseDirectory;
using namespace asio::experimental::awaitable_operators;

// The absolute path of the preview "{id}{extension}" inside the preview directory.
Result<std::string> preview_output_path(const std::weak_ptr<platform::shell::App>& app,
                                        const PreviewRequest& request, std::string_view extension) {
  auto joined = zodovud::path::fs_join_path_to_string(
      {std::string(kPreviewDirectory), request.file_id + std::string(extension)});
  if (!joined) return std::unexpected(std::move(joined).error());
  return platform::shell::resolve_path_to_string(app, std::move(*joined), BaseDirectory::kAppCache);
}

}  // namespace

// A limit of 0 stands for one run per logical processor, and without an executor the runtime's own
// is used. The runtime is kept as a plain pointer, so it must outlive the provider and its tasks.
// lifetime_ is built from shared_, which therefore has to be declared before it in the class.
Provider::Provider(std::weak_ptr<platform::shell::App> app, service::ffmpeg::Ffmpeg ffmpeg,
                   EngineNotify notify, runtime::Runtime& runtime, ProviderOptions options)
    : app_(std::move(app)),
      ffmpeg_(std::move(ffmpeg)),
      notify_(std::move(notify)),
      runtime_(&runtime),
      executor_(options.executor ? *options.executor : runtime.executor()),
      run_timeout_(options.run_timeout),
      run_nice_(options.run_nice),
      shared_(std::make_shared<Shared>(options.max_concurrent_runs
                                           ? options.max_concurrent_runs
                                           : runtime::logical_processors())),
      lifetime_(std::make_shared<Lifetime>(shared_)) {}

// Runs when the last holder of lifetime_ goes; the tasks' copies do not hold it. Closing and
// emptying under one lock means that a task looking afterwards finds nothing to take, and the
// released senders cancel the runs still going.
Provider::Lifetime::~Lifetime() {
  std::vector<Sender<FileRemoved>> released;
  {
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
    shared->pending.clear();
    for (auto& [id, entry] : shared->active)
      released.push_back(std::move(entry.second));
    shared->active.clear();
  }
  released.clear();
}

std::size_t Provider::max_concurrent_runs() const {
  return shared_->runs;
}

void Provider::mediathumbs_request_preview(std::string file_id, std::string input_path,
                                           common::MediaType media_type,
                                           std::shared_ptr<MediaFileThumbnailRecords> records) {
  bool start_task = false;
  {
    std::lock_guard lock(shared_->mutex);
    // A second request for an id still queued replaces its path, type and records, so a file waits
    // once. An id already in work is queued again and gets a further run.
    shared_->pending.insert_or_assign(
        std::move(file_id), QueuedPreview{std::move(input_path), media_type, std::move(records)});
    // Under a hold the file stays queued for StartHold's destructor or a task already going.
    // Otherwise, with 4 runs allowed, the first 4 requests start a task each and later ones just
    // queue while those tasks last, since a task goes on to the next file by itself.
    if (shared_->holds == 0 && shared_->tasks < shared_->runs) {
      ++shared_->tasks;
      start_task = true;
    }
  }
  // A task per run slot at most: thousands of queued files must not each hold a waiting task.
  if (start_task) start_tasks(1);
}

// The caller has already raised shared_->tasks by count under the lock, and each task lowers it by
// one when it ends. A start without that step would upset the limit.
void Provider::start_tasks(std::size_t count) const {
  for (std::size_t i = 0; i < count; ++i) {
    Provider copy = *this;
    // A task that kept lifetime_ would keep the provider open: Lifetime's destructor could not run
    // until the queue was worked off.
    copy.lifetime_.reset();
    auto task = mediathumbs_preview_task(std::move(copy));
    // A strand of its own: the task races each run against the file's removal, and both sides
    // of that race touch the run's cancellation, which takes one thread at a time.
    runtime::spawn_reported(asio::make_strand(executor_), std::move(task),
                            "mediathumbs-process-next");
  }
}

// While a hold lives, requests queue without starting tasks; tasks already going carry on. Holds
// are counted, so they may overlap. The copy of the provider also keeps lifetime_, so the state
// stays open until the hold ends.
Provider::StartHold::StartHold(const Provider& provider)
    : provider_(std::make_shared<const Provider>(provider)) {
  std::lock_guard lock(provider_->shared_->mutex);
  ++provider_->shared_->holds;
}

Provider::StartHold::~StartHold() {
  Shared& shared = *provider_->shared_;
  std::size_t count = 0;
  {
    std::lock_guard lock(shared.mutex);
    if (--shared.holds == 0 && !shared.closed && shared.tasks < shared.runs) {
      // Makes up for the starts that were held back, within the free places: 10 queued files, 4
      // runs and 1 task still going give min(10, 3), so 3 tasks start.
      count = std::min(shared.pending.size(), shared.runs - shared.tasks);
      shared.tasks += count;
    }
  }
  provider_->start_tasks(count);
}

void Provider::mediathumbs_file_removed(std::string_view file_id) {
  std::vector<Sender<FileRemoved>> released;
  {
    std::lock_guard lock(shared_->mutex);
    const std::string id(file_id);
    shared_->pending.erase(id);
    // One id can have several entries, when the file was requested again during an earlier run.
    // Erasing them also makes those runs end without a notice.
    auto [first, last] = shared_->active.equal_range(id);
    for (auto it = first; it != last; ++it)
      released.push_back(std::move(it->second.second));
    shared_->active.erase(first, last);
  }
  // Outside the lock: releasing the last sender wakes the run that watches it.
  released.clear();
}

// Has three outcomes: an error if ffmpeg could not be located or run, no value if the file was
// removed first, and otherwise the output, also when ffmpeg itself failed, so callers must still
// look at success.
asio::awaitable<Result<std::optional<osexec::SimpleCommandOutput>>> Provider::run_ffmpeg(
    std::vector<std::string_view> own_args, FileRemovalWatch& removal,
    std::string_view run_error_key) const {
  TW_CO_ASSIGN_OR_RETURN(auto program, co_await ffmpeg_.ffmpeg_get_executable_path());
  auto args = co_await ffmpeg_.ffmpeg_build_args(std::move(own_args));

  if (!co_await acquire_run(removal)) co_return std::nullopt;
  // Gives the slot back on each way out, including an exception. It must come after a successful
  // acquire_run, since giving back a slot not held would spoil the count.
  struct SlotGuard {
    const Provider& provider;
    ~SlotGuard() { provider.release_run(); }
  } slot{*this};
  // A slot and the removal can arrive together, and acquire_run may then report the slot; this
  // check saves starting a process for a file that is gone.
  if (removal.removed()) co_return std::nullopt;

  // The deadline counts from this start, so previews waiting for a token never time out.
  osexec::ExecuteOptions options{.timeout = run_timeout_, .nice = run_nice_};
  auto run = osexec::executor_execute_command(std::move(program), std::move(args), options);
  auto first = co_await (std::move(run) || removal.wait());
  // The removal won: the run was cancelled, which kills its process group.
  if (first.index() == 1) co_return std::nullopt;
  TW_CO_ASSIGN_OR_RETURN(auto output, std::move(std::get<0>(first)), std::string(run_error_key));
  co_return std::move(output);
}

// Returns true when the caller owns a run slot, which it must give back through release_run, and
// false when the file was removed, in which case it holds none. With no free slot it joins a
// waiting list served in order of arrival.
asio::awaitable<bool> Provider::acquire_run(FileRemovalWatch& removal) const {
  Receiver<RunToken> grant;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running < shared_->runs) {
      ++shared_->running;
      co_return true;
    }
    auto [tx, rx] = make_channel<RunToken>(1);
    ticket = shared_->next_serial++;
    shared_->waiting.emplace_back(ticket, std::move(tx));
    grant = std::move(rx);
  }
  auto first = co_await (grant.async_receive() || removal.wait());
  if (first.index() == 0) co_return true;
  // The removal came first. A slot handed over in the same instant is this run's to pass on.
  bool handed_over = true;
  {
    std::lock_guard lock(shared_->mutex);
    auto& waiting = shared_->waiting;
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& entry) { return entry.first == ticket; });
    if (it != waiting.end()) {
      waiting.erase(it);
      handed_over = false;
    }
  }
  // The running count was not lowered when the slot was handed over, so leaving without this call
  // would lose the slot for good.
  if (handed_over) release_run();
  co_return false;
}

// A slot passes straight to the longest waiter with the running count unchanged: at 2 of 2 with
// one waiter it stays 2, and the next release with nobody waiting makes it 1. This way a newcomer
// cannot take the slot ahead of a waiter.
void Provider::release_run() const {
  Sender<RunToken> next;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->waiting.empty()) {
      --shared_->running;
      return;
    }
    next = std::move(shared_->waiting.front().second);
    shared_->waiting.pop_front();
  }
  // Outside the lock: the hand-over may resume the waiter on this thread. The slot is the
  // waiter's from the pop on, so a waiter that has just left passes it on itself.
  (void)next.try_send(RunToken{});
}

// Has to succeed before the first preview, because ffmpeg does not create a missing output
// directory.
asio::awaitable<Result<void>> mediathumbs_provider_init(const Provider& provider) {
  TW_CO_ASSIGN_OR_RETURN(
      auto dir,
      platform::shell::resolve_path_to_string(provider.app_, std::string(kPreviewDirectory),
                                              BaseDirectory::kAppCache),
      "mediathumbs-provider-init");
  co_return co_await zodovud::path::fs_create_dir_all(*provider.runtime_, std::move(dir));
}

Result<bool> media_files_state_set_thumbnail_path(MediaFileThumbnailRecords& records,
                                                  std::string_view file_id, std::string path) {
  return records.replace_thumbnail_path(file_id, std::move(path));
}

// Serves both video and gif. The result is false if the file was removed, and a path is recorded
// only after ffmpeg reported success, so a failed run leaves the record as it was.
asio::awaitable<Result<bool>> create_video_preview(const Provider& provider,
                                                   const PreviewRequest& request,
                                                   MediaFileThumbnailRecords& records,
                                                   FileRemovalWatch& removal) {
  TW_CO_ASSIGN_OR_RETURN(auto output, preview_output_path(provider.app_, request, ".jpg"));
  // These are views into request and output, so output must not be moved from until the run is
  // over. The thumbnail filter picks a representative frame, and -frames:v 1 stops after it.
  std::vector<std::string_view> args{
      "-i", request.input_path, "-vf", "thumbnail", "-frames:v", "1", output};
  TW_CO_ASSIGN_OR_RETURN(
      auto ran,
      co_await provider.run_ffmpeg(std::move(args), removal, "ffmpeg-create-video-preview-error"));
  if (!ran) co_return false;
  if (!ran->success) {
    co_return fail(fmt::format("ffmpeg-create-video-preview-failed {}",
                               osexec::simple_command_output_debug_text(*ran)));
  }
  co_return media_files_state_set_thumbnail_path(records, request.file_id, std::move(output));
}

asio::awaitable<Result<bool>> create_image_preview(const Provider& provider,
                                                   const PreviewRequest& request,
                                                   MediaFileThumbnailRecords& records,
                                                   FileRemovalWatch& removal) {
  TW_CO_ASSIGN_OR_RETURN(auto output, preview_output_path(provider.app_, request, ".webp"));
  // The picture is fitted into 640 by 480 with its proportions kept: 4000 by 2000 becomes 640 by
  // 320, and 1000 by 2000 becomes 240 by 480. The yuva420p format keeps transparency, and -update
  // lets ffmpeg write one plain file name instead of a numbered series.
  std::vector<std::string_view> args{"-i",
                                     request.input_path,
                                     "-vf",
                                     "scale=w=640:h=480:force_original_aspect_ratio=decrease",
                                     "-c:v",
                                     "libwebp",
                                     "-pix_fmt",
                                     "yuva420p",
                                     "-compression_level",
                                     "0",
                                     "-quality",
                                     "13",
                                     "-update",
                                     "true",
                                     output};
  TW_CO_ASSIGN_OR_RETURN(
      auto ran,
      co_await provider.run_ffmpeg(std::move(args), removal, "ffmpeg-create-image-preview-error"));
  if (!ran) co_return false;
  if (!ran->success) {
    co_return fail(fmt::format("ffmpeg-create-image-preview-failed {}",
                               osexec::simple_command_output_debug_text(*ran)));
  }
  co_return media_files_state_set_thumbnail_path(records, request.file_id, std::move(output));
}

// No ffmpeg run is needed, as audio files share one picture from the application's resources.
Result<bool> record_audio_picture(const Provider& provider, const PreviewRequest& request,
                                  MediaFileThumbnailRecords& records) {
  auto app = provider.app_.lock();
  if (!app) return fail(Error("application-released").context("audio-thumbnail-path"));
  auto resolved =
      app->path_resolver().resolve(std::string(kAudioPictureResource), BaseDirectory::kResource);
  if (!resolved)
    return std::unexpected(std::move(resolved).error().context("audio-thumbnail-path"));
  return media_files_state_set_thumbnail_path(records, request.file_id,
                                              utf8_lossy(resolved->string()));
}

asio::awaitable<Result<bool>> sips_create_preview(const Provider&, const PreviewRequest&,
                                                  MediaFileThumbnailRecords&) {
  co_return fail("sips-unavailable-outside-macos");
}

asio::awaitable<void> mediathumbs_preview_task(Provider provider) {
  // A task that ends by an escaped exception still gives up its count.
  struct Counted {
    Provider::Shared& shared;
    bool counted = true;
    ~Counted() {
      if (!counted) return;
      std::lock_guard lock(shared.mutex);
      --shared.tasks;
    }
  } counted{*provider.shared_};
  // Started from the requester's own turn, the task would make its first preview (a process
  // start) before the requester goes on: an intake handing in thousands would wait for them.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  for (;;) {
    {
      std::lock_guard lock(provider.shared_->mutex);
      if (provider.shared_->closed || provider.shared_->pending.empty()) {
        // Under the lock a request looks at the count with: a request queued after this starts
        // a task of its own.
        --provider.shared_->tasks;
        // The count is already lowered, so the guard must not lower it a second time.
        counted.counted = false;
        co_return;
      }
    }
    (void)co_await mediathumbs_process_next(provider);
  }
}

asio::awaitable<bool> mediathumbs_process_next(Provider provider) {
  using common::MediaType;
  std::optional<PreviewRequest> request;
  std::shared_ptr<MediaFileThumbnailRecords> records;
  std::optional<FileRemovalWatch> removal;
  std::uint64_t serial = 0;
  {
    // The move from pending to active happens under one lock, so a removal finds the file in one
    // of the two and cannot slip between them.
    std::lock_guard lock(provider.shared_->mutex);
    auto& pending = provider.shared_->pending;
    if (provider.shared_->closed || pending.empty()) co_return false;
    auto it = pending.begin();
    request = PreviewRequest{it->first, std::move(it->second.input_path), it->second.media_type};
    records = std::move(it->second.records);
    pending.erase(it);
    serial = provider.shared_->next_serial++;
    auto [tx, rx] = make_channel<FileRemoved>(1);
    provider.shared_->active.emplace(request->file_id, std::pair{serial, std::move(tx)});
    removal.emplace(std::move(rx));
  }

  Result<bool> recorded = false;
  try {
    switch (request->media_type) {
      case MediaType::video:
        // Audio files arrive with the video type and are told apart by their name.
        if (mf::is_audio_file_name(false, request->input_path)) {
          recorded = record_audio_picture(provider, *request, *records);
        } else {
          recorded = co_await create_video_preview(provider, *request, *records, *removal);
        }
        break;
      case MediaType::gif:
        recorded = co_await create_video_preview(provider, *request, *records, *removal);
        break;
      case MediaType::image:
        recorded = co_await create_image_preview(provider, *request, *records, *removal);
        break;
      case MediaType::pdf:
        recorded = media_files_state_set_thumbnail_path(*records, request->file_id,
                                                        std::string(kPdfMarker));
        break;
    }
  } catch (const std::exception&) {
    // A preview is best effort, like every other failure here.
    recorded = false;
  }

  // Entries are matched by serial. If f1 was removed and requested again during this run, its
  // entry 7 is gone and the new run's entry 9 must stay, so this run sends no notice. Closing the
  // provider clears the entries too, which silences runs that end later.
  bool still_tracked = false;
  {
    std::lock_guard lock(provider.shared_->mutex);
    auto [first, last] = provider.shared_->active.equal_range(request->file_id);
    for (auto it = first; it != last; ++it) {
      if (it->second.first != serial) continue;
      still_tracked = true;
      provider.shared_->active.erase(it);
      break;
    }
  }
  // Errors are dropped: the file keeps its placeholder. A file removed meanwhile gets no notice.
  if (recorded && *recorded && still_tracked && provider.notify_) provider.notify_(kUpdateNotice);
  co_return true;
}

}  // namespace tw::features::mediathumbs
