#include "features/filemeta/image_metadata.h"

#include <fmt/format.h>
#include <exiv2/exiv2.hpp>

#include <cstring>
#include <fstream>
#include <mutex>

#include "utils/debug_text.h"

namespace tw::features::filemeta {
namespace {

// exiv2 0.27 keeps process-wide state (its XMP toolkit, the log handler) that is not safe to
// use from several threads at once; post-processing touches a few files per job, so one lock is
// cheap.
std::mutex& exiv2_mutex() {
  static std::mutex m;
  return m;
}

void exiv2_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::XmpParser::initialize();
    // Warnings go to standard error by default; failures reach the caller as errors instead.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  });
}

template <class F>
auto guarded(std::string context, F&& f) -> decltype(f()) {
  std::lock_guard lock(exiv2_mutex());
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context(std::move(context)));
  } catch (...) {
    return fail(Error("unknown exiv2 failure").context(std::move(context)));
  }
}

// Whether the file's bytes name EXIF anywhere, in any case: the JPEG and WebP blocks' headers,
// PNG's chunk and the text chunks that carry it all do. An EXIF block that the reader could not
// decode reads as none, and must still go.
bool mentions_exif(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // Unread, the file may hold anything.
  if (size < 0 || !in.seekg(0) || !in.read(bytes.data(), size)) return true;
  // Only where an "x" stands are its neighbours read: the rest of the file passes memchr's scan.
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  for (const char x : {'x', 'X'}) {
    for (const char* at = bytes.data(); at != nullptr;) {
      const char* end = bytes.data() + bytes.size();
      at = static_cast<const char*>(std::memchr(at, x, static_cast<std::size_t>(end - at)));
      if (at == nullptr) break;
      const std::size_t i = static_cast<std::size_t>(at - bytes.data());
      if (i >= 1 && i + 2 < bytes.size() && lower(bytes[i - 1]) == 'e' &&
          lower(bytes[i + 1]) == 'i' && lower(bytes[i + 2]) == 'f')
        return true;
      ++at;
    }
  }
  return false;
}

std::string path_context(std::string_view key, const std::string& path) {
  return fmt::format("{} path={}", key, debug_quoted(path));
}

}  // namespace

Exiv2ImageMetadata::Exiv2ImageMetadata() {
  exiv2_init_once();
}

Result<ImageMetadata> Exiv2ImageMetadata::read_metadata(const std::string& path) {
  return guarded(path_context("image-metadata-read-error", path), [&]() -> Result<ImageMetadata> {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return fail("cannot open the file");
    image->readMetadata();
    return ImageMetadata{std::make_shared<const Exiv2::ExifData>(image->exifData())};
  });
}

Result<void> Exiv2ImageMetadata::write_metadata(const ImageMetadata& metadata,
                                                const std::string& path) {
  return guarded(path_context("image-metadata-write-error", path), [&]() -> Result<void> {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return fail("cannot open the file");
    image->readMetadata();
    if (metadata.exif) {
      image->setExifData(*metadata.exif);
    } else {
      image->clearExifData();
    }
    image->writeMetadata();
    return {};
  });
}

Result<void> Exiv2ImageMetadata::clear_metadata(const std::string& path) {
  return guarded(path_context("image-metadata-clear-error", path), [&]() -> Result<void> {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return fail("cannot open the file");
    image->readMetadata();
    // The image tools mostly write files without EXIF, and rewriting one to clear nothing cost
    // the job most of a millisecond.
    if (image->exifData().empty() && !mentions_exif(path)) return {};
    image->clearExifData();
    image->writeMetadata();
    return {};
  });
}

}  // namespace tw::features::filemeta
