// Reading the answer of SQLite's integrity check ("PRAGMA integrity_check", "PRAGMA quick_check").
//
// A sound file answers one row "ok"; SQLite writes it in lower case, and any ASCII letter case is
// taken as sound. Any other text lists what is wrong. Each database words its own failure.
//
//   auto row = co_await pool->fetch_one(Query("PRAGMA integrity_check"));
//   if (!integrity_text_is_ok(TW_TRY(row->text(0)))) ...   // damaged
#pragma once

#include <string_view>

namespace tw::service::sql {

inline bool integrity_text_is_ok(std::string_view text) {
  return text.size() == 2 && (text[0] | 0x20) == 'o' && (text[1] | 0x20) == 'k';
}

}  // namespace tw::service::sql
