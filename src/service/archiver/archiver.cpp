/*
 * Streams a URL's body into a file and unpacks a ZIP archive into a directory, with file work run
 * on a blocking executor and events passed to a sink. The unpack reads the ZIP in two ways: a
 * hand-written walk of the central directory gives raw names and modes, and libarchive gives
 * types, sizes and data. The two are matched by index, so both must list the entries in the same
 * order. The plan made by the first libarchive pass drives the copy pass and then the loop that
 * sets execute modes. Progress crosses from the blocking thread through a one-slot channel to a
 * coroutine that emits it.
 */
#include "service/archiver/archiver.h"

#include "lib/runtime/runtime.h"
#include "zodovud/path/fs.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tw::service::archiver {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Pieces of the body gathered before one write, so that the blocking pool is not visited for
// every piece the network hands over.
constexpr std::size_t kDownloadWriteBytes = 512 * 1024;

// Sole owner of a file descriptor, where -1 means none. It can be moved but not copied, so a
// descriptor is closed once, on each early return as well.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the object empty.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Hands the descriptor over without closing it; the download uses this to call close itself and
  // see its error.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    // Descriptor 0 is valid, so only negative values are skipped.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Loops because write may take only part of the data: if 200 KiB of 512 KiB are taken, the view
// shrinks to the remaining 312 KiB. Empty data succeeds without a call. A non-zero injected fault
// is returned as if the system call had failed with that code.
Result<void> write_all(int fd, std::string_view data, const std::string& shown_path) {
  while (!data.empty()) {
    if (int injected = zodovud::path::blocking::injected_fault("write", shown_path))
      return fail(Error::os(injected));
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Compares against max - b because a + b could wrap. With a = max and b = 1 the result stays at
// max, so a huge sum of declared sizes cannot come out small and pass the size limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// --- the central directory, read by hand for what libarchive does not show: a name's bytes
// after a NUL, and the stored Unix mode.

struct StoredEntry {
  std::string name;
  // Empty unless the entry was stored by system 3. The mode is the upper half of the external
  // attributes: 0x81ED0000 gives 0x81ED, octal 100755, a regular file with execute bits.
  std::optional<std::uint32_t> unix_mode;
  // Position of the entry's local header; used only as the sort key that puts the entries in the
  // reader's order.
  std::uint64_t local_offset = 0;
};

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would not fit when shifted by 24.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Returns exactly `size` bytes or an error, repeating short reads. pread leaves the descriptor's
// own position alone. The buffer is allocated before reading, so callers must bound `size` first,
// as the central directory check against the file size does.
Result<std::vector<unsigned char>> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::vector<unsigned char> out(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::last_os());
    }
    if (n == 0) return fail("zip-truncated");
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Finds the end record, takes the directory's place and entry count from it, or from the zip64
// record, and then walks the headers. Signatures and lengths are checked before use, since the
// fields come from the archive itself.
Result<std::vector<StoredEntry>> read_central_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::last_os());
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The end record is 22 bytes without its comment. This also keeps `tail.size() - 22` below from
  // wrapping.
  if (size < 22) return fail("zip-end-of-central-directory-missing");
  // The comment after the end record holds at most 65535 bytes, so the record must begin within
  // the last 65557 bytes of the file.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65535 + 22);
  auto tail = TW_TRY(read_at(fd, size - tail_size, tail_size));
  std::optional<std::size_t> eocd;
  // Searches backwards, so the signature nearest the end of the file wins. The test runs before
  // the decrement: the first index tried is tail.size() - 22, the last place a whole record fits,
  // and index 0 is tried too. A 22-byte file gets exactly one try.
  for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return fail("zip-end-of-central-directory-missing");
  const unsigned char* e = &tail[*eocd];
  std::uint64_t count = le16(e + 10);
  std::uint64_t cd_size = le32(e + 12);
  std::uint64_t cd_offset = le32(e + 16);
  // Turns the index within the tail into a file position. For a file of 100000 bytes the tail
  // starts at 34443, so index 65535 means position 99978.
  const std::uint64_t eocd_offset = size - tail_size + *eocd;
  // A saturated field says that the real value is in the zip64 record, found through a 20-byte
  // locator just before the end record. The last condition keeps `eocd_offset - 20` from wrapping.
  // If no locator signature is there, the short values stand.
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd_offset >= 20) {
    auto locator = TW_TRY(read_at(fd, eocd_offset - 20, 20));
    if (le32(locator.data()) == 0x07064b50) {
      auto record = TW_TRY(read_at(fd, le64(locator.data() + 8), 56));
      if (le32(record.data()) != 0x06064b50) return fail("zip64-end-of-central-directory-missing");
      count = le64(record.data() + 32);
      cd_size = le64(record.data() + 40);
      cd_offset = le64(record.data() + 48);
    }
  }
  // The order matters: once the offset is known to lie within the file, `size - cd_offset` cannot
  // wrap. With size 1000 and offset 900, a directory of 200 bytes is refused because only 100
  // remain. This also bounds the allocation in the next read.
  if (cd_offset > size || cd_size > size - cd_offset) return fail("zip-central-directory-outside");
  auto cd = TW_TRY(read_at(fd, cd_offset, cd_size));
  std::vector<StoredEntry> entries;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The count is not relied on: a count larger than the headers present fails here instead of
    // reading past the buffer. The length test must come first, because it makes the signature
    // read valid.
    if (cd.size() - at < 46 || le32(&cd[at]) != 0x02014b50)
      return fail("zip-central-directory-damaged");
    const unsigned char* h = &cd[at];
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    // At least 46 bytes are known to remain, so the subtraction cannot wrap. The variable parts
    // must fit too before the name and extra field are read.
    if (cd.size() - at - 46 < name_len + extra_len + comment_len)
      return fail("zip-central-directory-damaged");
    StoredEntry entry;
    // Built with an explicit length, so bytes after a NUL stay in the name and reach the path
    // check.
    entry.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    // The high byte of "version made by" names the system whose attributes are stored.
    if ((le16(h + 4) >> 8) == 3) entry.unix_mode = le32(h + 38) >> 16;
    entry.local_offset = le32(h + 42);
    if (entry.local_offset == 0xFFFFFFFF) {
      // The zip64 extra field holds, in order, only the values whose fields are saturated.
      const unsigned char* x = h + 46 + name_len;
      // Walks fields made of a 2-byte id, a 2-byte length and then the data. The bound guarantees
      // that both header values can be read, and each step advances by at least 4, so a zero
      // length cannot stall the loop.
      for (std::size_t k = 0; k + 4 <= extra_len;) {
        const std::size_t len = le16(x + k + 2);
        if (le16(x + k) == 0x0001) {
          // Skips 8 bytes for each size that is saturated as well. With both saturated the offset
          // starts 16 bytes into the data, so the field needs a length of at least 24. If it does
          // not fit, the saturated value stays.
          std::size_t pos = k + 4;
          if (le32(h + 24) == 0xFFFFFFFF) pos += 8;
          if (le32(h + 20) == 0xFFFFFFFF) pos += 8;
          if (pos + 8 <= k + 4 + len && pos + 8 <= extra_len) entry.local_offset = le64(x + pos);
          break;
        }
        k += 4 + len;
      }
    }
    entries.push_back(std::move(entry));
    at += 46 + name_len + extra_len + comment_len;
  }
  // The reader walks the entries in the order of their data in the file.
  std::ranges::stable_sort(entries, {}, &StoredEntry::local_offset);
  return entries;
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// Copies the text, since it belongs to the archive handle and the handle may be freed before the
// error is shown. A null or empty text gets a general message.
std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? text : "archive error";
}

// Each call starts again at the first entry, which is how the size pass and the copy pass read the
// same archive. Only the ZIP format is enabled, so other archive kinds are refused. Any result but
// ARCHIVE_OK fails, warnings included.
Result<ArchivePtr> open_zip(const std::string& path) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("archive-read-new-failed");
  archive_read_support_format_zip_seekable(a.get());
  archive_read_set_format_option(a.get(), "zip", "hdrcharset", "UTF-8");
  if (archive_read_open_filename(a.get(), path.c_str(), kCopyBufferBytes) != ARCHIVE_OK)
    return fail(archive_error(a.get()));
  return a;
}

// The emptiness test must come first, because back() on an empty view is undefined.
bool ends_with_separator(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// One checked entry. The copy pass matches these to the reader by position, so an entry may not be
// skipped or reordered. `declared` is the upper limit on what is written for it, and `executable`
// is never set for a directory.
struct Planned {
  fs::path relative;
  bool directory = false;
  bool executable = false;
  std::uint64_t declared = 0;
};

// Opens (and with `create`, makes) each component below `base` without following links.
Result<Fd> open_below(int base, const fs::path& relative, bool create) {
  // Works on a duplicate so that closing `current` during the walk leaves the caller's descriptor
  // open. An empty path returns this duplicate, which is the case for files at the top of the
  // archive.
  Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return fail(Error::last_os());
  for (const auto& part : relative) {
    const std::string name = part.string();
    // An existing name is accepted here whatever it is; the openat below then refuses it if it is
    // a link or not a directory.
    if (create && ::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(Error::last_os());
    Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(Error::last_os());
    // The move closes the parent, so no more than two descriptors are held per walk.
    current = std::move(next);
  }
  return current;
}

}  // namespace

asio::awaitable<Result<void>> archiver_download(http::HttpClient& http,
                                                http::HttpStreamLimits limits,
                                                asio::any_io_executor blocking, std::string url,
                                                fs::path path,
                                                std::shared_ptr<ArchiveEventSink> sink) {
  const std::string shown = path.string();
  TW_CO_ASSIGN_OR_RETURN(auto stream, co_await http.get_stream(url, {}, limits),
                         fmt::format("archiver-download-send url={}", url));
  const long status = stream.head().status;
  // A redirect that was not followed is no archive either: its body would pass for one.
  if (status < 200 || status > 299) {
    co_return fail(Error(fmt::format("http-status-not-success status={}", status))
                       .context(fmt::format("archiver-download-response url={}", url)));
  }
  // A total of 0 means the size is unknown; the loop below then sends no progress, which also
  // avoids a division by zero.
  const std::uint64_t total = stream.head().content_length.value_or(0);
  ArchiveEvent started = ArchiveStarted{total};
  co_await sink->emit(std::move(started));

  auto create = [shown]() -> Result<int> {
    const int fd = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(Error::last_os());
    return fd;
  };
  TW_CO_ASSIGN_OR_RETURN(int created, co_await runtime::run_blocking(blocking, std::move(create)),
                         fmt::format("archiver-download-create-file path={}", shown));
  // Each write and close closure holds a reference, so the descriptor stays open while one of them
  // exists. On an early error return, dropping the last reference closes the file.
  auto file = std::make_shared<Fd>(created);
  std::uint64_t done = 0;
  std::string pending;
  for (;;) {
    TW_CO_ASSIGN_OR_RETURN(auto chunk, co_await stream.next_chunk(),
                           fmt::format("archiver-download-read url={}", url));
    const bool end = !chunk.has_value();
    if (!end) {
      done += chunk->size();
      pending += *chunk;
      if (total != 0 && done != 0) sink->try_emit(archive_progress(done, total));
    }
    // With pieces of 200 KiB, two are held back and the third brings 600 KiB, which goes out as
    // one write. At the end of the body whatever is left is written, however small; an empty body
    // leaves an empty file.
    if (pending.size() >= kDownloadWriteBytes || (end && !pending.empty())) {
      auto write = [file, data = std::move(pending), shown]() -> Result<void> {
        return write_all(file->get(), data, shown);
      };
      // A moved-from string has no guaranteed content, so gathering restarts from a fresh one.
      pending = std::string();
      TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(blocking, std::move(write)),
                            fmt::format("archiver-download-write path={}", shown));
    }
    if (end) break;
  }
  auto close = [file]() -> Result<void> {
    // Closes explicitly because a delayed write error may show up only here, and a destructor
    // could not report it. release() comes first so that ~Fd does not close the number again.
    // After EINTR Linux has already freed the descriptor, so it counts as closed.
    if (::close(file->release()) != 0 && errno != EINTR) return fail(Error::last_os());
    return {};
  };
  TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(blocking, std::move(close)),
                        fmt::format("archiver-download-flush path={}", shown));
  co_return Result<void>{};
}

// Runs in order: central directory, size pass, copy pass, execute modes. It owns `progress`, so
// returning on any path ends the forwarding loop. A failure before the size pass is complete sends
// no pair, and so no `Started` event.
Result<void> unzip_archive_blocking(const fs::path& archive_path, const fs::path& destination,
                                    Sender<UnzipProgress> progress) {
  const std::string archive_shown = archive_path.string();
  Fd raw(::open(archive_shown.c_str(), O_RDONLY | O_CLOEXEC));
  if (raw.get() < 0)
    return fail(Error::last_os().context(
        fmt::format("archiver-unzip-open-archive path={}", archive_shown)));
  const std::string read_archive_key =
      fmt::format("archiver-unzip-read-archive path={}", archive_shown);
  auto stored = read_central_directory(raw.get());
  if (!stored) return fail(std::move(stored).error().context(read_archive_key));
  raw.reset();
  // The reader refuses an archive that is only its end record; it holds nothing to unpack.
  if (stored->empty()) {
    (void)progress.try_send({0, 0});
    return {};
  }

  // The size pass: every entry is checked before anything is written.
  std::vector<Planned> plan;
  std::uint64_t total = 0;
  {
    auto reader = open_zip(archive_shown);
    if (!reader) return fail(std::move(reader).error().context(read_archive_key));
    struct archive* a = reader->get();
    for (std::size_t index = 0;; ++index) {
      struct archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a, &entry);
      if (r == ARCHIVE_EOF) break;
      const std::string size_key = fmt::format("archiver-unzip-size-entry index={}", index);
      // Codes below ARCHIVE_WARN mean the entry cannot be used; a mere warning still gives a
      // usable header.
      if (r < ARCHIVE_WARN) return fail(Error(archive_error(a)).context(size_key));
      if (index >= stored->size())
        return fail(Error("zip-entries-beyond-central-directory").context(read_archive_key));
      if (archive_entry_is_encrypted(entry))
        return fail(Error("entry-encrypted").context(size_key));
      const StoredEntry& raw_entry = (*stored)[index];
      auto relative = archive_entry_relative_path(raw_entry.name);
      if (!relative) {
        return fail(std::move(relative).error().context(
            fmt::format("archiver-unzip-invalid-entry-path index={}", index)));
      }
      const bool directory = ends_with_separator(raw_entry.name);
      const auto type = archive_entry_filetype(entry);
      const std::uint32_t stored_type = raw_entry.unix_mode.value_or(0) & S_IFMT;
      // libarchive's type and the stored Unix type must both be a regular file or a directory. A
      // stored type of 0 means that no type was recorded and is accepted. Mode 0120777 masks to
      // 0120000, a symbolic link, and is refused even if libarchive reports a regular file.
      const bool plain_type =
          (type == AE_IFREG || type == AE_IFDIR) &&
          (stored_type == 0 || stored_type == S_IFREG || stored_type == S_IFDIR);
      if (!plain_type || archive_entry_hardlink(entry) != nullptr) {
        return fail(Error(fmt::format("entry-type mode={:o}", raw_entry.unix_mode.value_or(type)))
                        .context(fmt::format("archiver-unzip-invalid-entry-type index={}", index)));
      }
      const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
      // A negative size becomes the maximum, which drives the saturating total over the limit.
      const std::uint64_t declared =
          size < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(size);
      total = saturating_add(total, declared);
      // Either sign is enough: a trailing separator in the raw name or libarchive's type.
      const bool is_directory = directory || type == AE_IFDIR;
      plan.push_back({std::move(*relative), is_directory,
                      !is_directory && (raw_entry.unix_mode.value_or(0) & 0111) != 0, declared});
    }
  }
  // A total of exactly 4294967296 bytes still passes; one byte more is refused.
  if (total > kUnzipSizeLimit)
    return fail(fmt::format("archiver-unzip-size-limit total={} limit={}", total, kUnzipSizeLimit));
  (void)progress.try_send({total, 0});
  if (plan.empty()) return {};

  auto reader = open_zip(archive_shown);
  if (!reader) return fail(std::move(reader).error().context(read_archive_key));
  struct archive* a = reader->get();
  Fd dest;
  // Creates and opens the destination on first use, then returns the same descriptor. `dest` keeps
  // ownership; callers only borrow the number.
  auto destination_fd = [&]() -> Result<int> {
    if (dest.get() >= 0) return dest.get();
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return fail(Error::os(ec.value()));
    dest = Fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dest.get() < 0) return fail(Error::last_os());
    return dest.get();
  };
  std::vector<char> buffer(kCopyBufferBytes);
  bool last_dropped = false;
  std::uint64_t done = 0;
  for (std::size_t index = 0; index < plan.size(); ++index) {
    const Planned& item = plan[index];
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(a, &entry) < ARCHIVE_WARN)
      return fail(
          Error(archive_error(a)).context(fmt::format("archiver-unzip-entry index={}", index)));
    // This joined path serves error texts and the fault lookup in write_all. Creation itself goes
    // through directory descriptors, so a link placed below the destination is not followed.
    const fs::path output = destination / item.relative;
    const std::string shown = output.string();
    if (item.directory) {
      auto base = destination_fd();
      if (!base)
        return fail(std::move(base).error().context(
            fmt::format("archiver-unzip-create-dir path={}", shown)));
      auto made = open_below(*base, item.relative, true);
      if (!made)
        return fail(std::move(made).error().context(
            fmt::format("archiver-unzip-create-dir path={}", shown)));
      continue;
    }
    // For "bin/tool" the parent is "bin" and the leaf "tool". For "tool" the parent is empty and
    // the file goes straight into the destination.
    const fs::path parent_relative = item.relative.parent_path();
    const std::string parent_key =
        fmt::format("archiver-unzip-create-parent path={}", output.parent_path().string());
    auto base = destination_fd();
    if (!base) return fail(std::move(base).error().context(parent_key));
    auto parent = open_below(*base, parent_relative, true);
    if (!parent) return fail(std::move(parent).error().context(parent_key));
    const std::string leaf = item.relative.filename().string();
    Fd file(::openat(parent->get(), leaf.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    // A file left by an earlier unpack keeps its mode through O_TRUNC: nothing may be runnable
    // before the whole archive is in place.
    if (file.get() < 0 || ::fchmod(file.get(), 0644) != 0)
      return fail(
          Error::last_os().context(fmt::format("archiver-unzip-create-file path={}", shown)));
    std::uint64_t written = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n < 0)
        return fail(Error(archive_error(a))
                        .context(fmt::format("archiver-unzip-read-file path={}", shown)));
      if (n == 0) break;
      const auto count = static_cast<std::uint64_t>(n);
      // Checked before the write, and `written` never exceeds `declared`, so the subtraction
      // cannot wrap. With 200000 declared, a first block of 131072 leaves 68928; a next block of
      // 68929 is refused and none of it is written.
      if (count > item.declared - written) {
        return fail(Error(fmt::format("entry-longer-than-declared declared={}", item.declared))
                        .context(fmt::format("archiver-unzip-read-file path={}", shown)));
      }
      if (auto ok = write_all(file.get(), std::string_view(buffer.data(), count), shown); !ok)
        return fail(
            std::move(ok).error().context(fmt::format("archiver-unzip-write-file path={}", shown)));
      written = saturating_add(written, count);
      // The figure covers earlier entries plus the current one. Only the latest result is kept: a
      // later figure that gets through makes an earlier dropped one unimportant.
      last_dropped = progress.try_send({total, saturating_add(written, done)}) == SendStatus::kFull;
    }
    done = saturating_add(done, written);
  }
  // A figure is dropped while the reader is still busy with the one before, which is what keeps
  // the copy from waiting on it; the last must arrive, or the unpack's progress stops short.
  if (last_dropped) (void)progress.send({total, done});
  // Only now may anything run. A mode that cannot be set leaves the file as it is: the tool's
  // own executable is made runnable again after its checksum.
  int base = dest.get();
  for (const Planned& item : plan) {
    // Failures in this loop skip the file and do not fail the unpack.
    if (!item.executable || base < 0) continue;
    auto parent = open_below(base, item.relative.parent_path(), false);
    if (!parent) continue;
    // fchmod needs only an open descriptor, so read access is enough, and O_NOFOLLOW keeps the
    // mode change off a link's target.
    Fd file(::openat(parent->get(), item.relative.filename().c_str(),
                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() >= 0) (void)::fchmod(file.get(), 0755);
  }
  return {};
}

asio::awaitable<void> forward_unzip_progress(Receiver<UnzipProgress> progress,
                                             std::shared_ptr<ArchiveEventSink> sink) {
  bool started = false;
  for (;;) {
    auto pair = co_await progress.async_receive();
    if (!pair) break;
    const auto [total, processed] = *pair;
    // The pair {total, 0} sent after the size pass takes the other branch and starts the unpack,
    // as does {0, 0} for an empty archive. Further pairs with a zero are ignored.
    if (total != 0 && processed != 0) {
      sink->try_emit(archive_progress(processed, total));
    } else if (!started) {
      started = true;
      ArchiveEvent event = ArchiveStarted{total};
      co_await sink->emit(std::move(event));
    }
  }
}

asio::awaitable<Result<void>> archiver_unzip(asio::any_io_executor blocking, fs::path archive_path,
                                             fs::path destination,
                                             std::shared_ptr<ArchiveEventSink> sink) {
  using namespace asio::experimental::awaitable_operators;
  // One slot is enough because figures are cumulative: a newer one replaces what a dropped one
  // would have said.
  auto [tx, rx] = make_channel<UnzipProgress>(1);
  auto body = [archive_path, destination, tx = std::move(tx)]() mutable -> Result<Result<void>> {
    // Built in place so that an extraction error stays inside a successful outer result; the outer
    // error is left for a failure of the blocking task itself.
    return Result<Result<void>>(std::in_place,
                                unzip_archive_blocking(archive_path, destination, std::move(tx)));
  };
  auto extraction = runtime::run_blocking(blocking, std::move(body), "archiver-unzip-task-failed");
  // Must run alongside the extraction, not after it: the final send waits for room in the channel,
  // which only this receiver makes.
  auto forwarding = forward_unzip_progress(std::move(rx), sink);
  // The forwarding task ends before the final event, so that event stays the last one.
  auto outcome = co_await (std::move(extraction) && std::move(forwarding));
  std::optional<std::string> failure;
  if (!outcome) {
    failure = "archiver-spawn-unzip-error: " + outcome.error().debug_text();
  } else if (!*outcome) {
    failure = "archiver-unzip-error: " + outcome->error().debug_text();
  }
  // Events are named before they are awaited: g++ 12 destroys an aggregate built inside a
  // co_await expression twice.
  if (!failure) {
    ArchiveEvent finished = ArchiveFinished{};
    co_await sink->emit(std::move(finished));
    co_return Result<void>{};
  }
  // Copies the text because the same string is moved into the returned error afterwards.
  ArchiveEvent failed = ArchiveFailed{*failure};
  co_await sink->emit(std::move(failed));
  co_return fail(std::move(*failure));
}

}  // namespace tw::service::archiver
