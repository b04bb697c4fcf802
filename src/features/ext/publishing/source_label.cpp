/*
 * Labels a source text by its prefix alone, without touching disk or network; whatever matches no
 * prefix, empty text included, is inline.
 */
#include "features/ext/publishing/source_label.h"

namespace tw::features::ext::publishing {

ImportSourceLabel ext_import_source_parse(std::string_view source) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    return ImportSourceLabel::url;
  }
  if (source.starts_with("file://") || source.starts_with('/')) return ImportSourceLabel::file;
  return ImportSourceLabel::inline_text;
}

}  // namespace tw::features::ext::publishing
