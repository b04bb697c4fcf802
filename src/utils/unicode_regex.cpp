/*
 * Wraps PCRE2 so that callers see only byte ranges and string views. The constructor compiles the
 * pattern once, and each search runs through `find_with`, which copies the offsets out of PCRE2's
 * match data into a `RegexMatch`. `replace_all` is built on `for_each_match`, which repeats the
 * search from the end of the previous match. A `RegexMatch` points back to its regex for lookups
 * by name, so the regex must outlive it.
 */
#include "utils/unicode_regex.h"

// Must stand before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tw {

struct UnicodeRegex::Compiled {
  pcre2_code* code = nullptr;
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

[[noreturn]] void must_compile() {
  std::fputs("regex-must-compile\n", stderr);
  std::abort();
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t number) const {
  // A group can be absent in two ways: the pattern has no such number, or the group took no part.
  // The check must come before the subtraction, as `PCRE2_UNSET` is no real offset.
  if (number >= groups_.size() || groups_[number].first == PCRE2_UNSET) return std::nullopt;
  return subject_.substr(groups_[number].first, groups_[number].second - groups_[number].first);
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
  const int number = regex_->group_number(name);
  if (number < 0) return std::nullopt;
  return group(static_cast<std::size_t>(number));
}

UnicodeRegex::UnicodeRegex(std::string_view pattern, RegexOptions options)
    : compiled_(new Compiled) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_EXTENDED;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) must_compile();
  // Set explicitly because the default newline depends on how PCRE2 was built.
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  flags, &error, &offset, context);
  pcre2_compile_context_free(context);
  if (compiled_->code == nullptr) must_compile();
  // Without the just-in-time compiler (an unsupported machine) the interpreter gives the same
  // matches, only slower.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
}

UnicodeRegex::~UnicodeRegex() {
  pcre2_code_free(compiled_->code);
  delete compiled_;
}

int UnicodeRegex::group_number(std::string_view name) const {
  // PCRE2 expects a zero-terminated name, which a string view does not promise.
  const std::string key(name);
  const int number =
      pcre2_substring_number_from_name(compiled_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  return number < 0 ? -1 : number;
}

std::optional<RegexMatch> UnicodeRegex::find_with(void* data, std::string_view subject,
                                                  std::size_t start) const {
  auto* match_data = static_cast<pcre2_match_data*>(data);
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), start, 0, match_data, nullptr);
  // Negative codes cover both "no match" and matching errors such as an exceeded limit; callers
  // see none for either.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data);
  const std::uint32_t pairs = pcre2_get_ovector_count(match_data);
  RegexMatch match;
  match.regex_ = this;
  match.subject_ = subject;
  match.groups_.reserve(pairs);
  // `rc` is the highest set group plus one. With three groups and only group 1 set, `rc` is 2 and
  // `pairs` is 4, so pairs 2 and 3 are filled in as unset.
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // Groups past the highest one set are left unset by the match.
    if (static_cast<int>(i) < rc) {
      match.groups_.emplace_back(ovector[2 * i], ovector[2 * i + 1]);
    } else {
      match.groups_.emplace_back(PCRE2_UNSET, PCRE2_UNSET);
    }
  }
  return match;
}

std::optional<RegexMatch> UnicodeRegex::find(std::string_view subject, std::size_t start) const {
  MatchData data(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  if (!data) return std::nullopt;
  return find_with(data.get(), subject, start);
}

void UnicodeRegex::for_each_match(std::string_view subject,
                                  const std::function<void(const RegexMatch&)>& visit) const {
  // One block serves the whole loop, since each match has copied its offsets before the next
  // search overwrites them.
  MatchData data(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
  if (!data) return;
  std::size_t start = 0;
  // Equality is allowed so that an empty match at the very end is found.
  while (start <= subject.size()) {
    auto match = find_with(data.get(), subject, start);
    if (!match) return;
    visit(*match);
    if (match->end() > match->begin()) {
      start = match->end();
    } else {
      // An empty match moves the search on by one character.
      start = match->end() + 1;
      // Skips continuation bytes. In "aé" (61 C3 A9) an empty match at 1 gives 2, inside "é", and
      // the loop moves on to 3.
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
        ++start;
    }
  }
}

std::optional<std::string> UnicodeRegex::replace_all(
    std::string_view subject,
    const std::function<std::string(const RegexMatch&)>& replacement) const {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for_each_match(subject, [&](const RegexMatch& match) {
    // Created at the first match, so a subject without one costs no copy and returns none.
    if (!out) out.emplace().reserve(subject.size());
    out->append(subject.substr(copied, match.begin() - copied));
    out->append(replacement(match));
    copied = match.end();
  });
  if (out) out->append(subject.substr(copied));
  return out;
}

}  // namespace tw
