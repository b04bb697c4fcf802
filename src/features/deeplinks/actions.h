// The deep-link actions: what an accepted link does, as one task per link. The link is read by the
// grammar (parse.h); a settings link opens its settings page, an import link the extensions page
// with the link's url, a debug-traces link the traced job it names (else the newest one), and the
// file links hand their files to media-file processing: added only, or compressed with the
// pop-over shown when the user wants it. Every failure is reported, none is returned; the file
// links also tell the user when the hand-over fails. A compress link that names a saved preset
// gives each file the preset's settings and its presets for the file's media type; where that
// preset cannot be read the file goes as the link gave it, with a report.
//
//   handler.handle_url = &deeplinks_handle_url;   // the composition root
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/deeplinks/handler.h"

namespace tw::features::deeplinks {

inline constexpr char kParseErrorKey[] = "deeplinks-parse-error";
inline constexpr char kHandleErrorKey[] = "deeplinks-handle-error";
inline constexpr char kUnsupportedReason[] = "unsupported-deeplink";
inline constexpr char kPresetFallbackKey[] = "deeplinks-preset-id-fallback";
inline constexpr char kAddFilesNoticeKey[] = "deeplinkAddFiles";
inline constexpr char kCompressFilesNoticeKey[] = "deeplinkCompressFiles";

// The task of one accepted link: only the list's first URL counts; an empty list does nothing.
boost::asio::awaitable<void> deeplinks_handle_url(Handler handler, std::vector<std::string> urls);

}  // namespace tw::features::deeplinks
