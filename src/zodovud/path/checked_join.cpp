/*
 * Joins parts to a base by text alone, in two stages. Each part is checked by itself before it is
 * appended, then the cleaned result is compared with the cleaned base. A refusal keeps its short
 * reason as the root cause, under a context that quotes shortened forms of the inputs.
 */
#include "zodovud/path/checked_join.h"

#include "utils/debug_text.h"

#include <fmt/format.h>

#include <filesystem>

namespace tw::zodovud::path {
namespace fs = std::filesystem;

namespace {

Result<void> check_part(std::string_view part) {
  if (part.find('\0') != std::string_view::npos) return fail("nul-in-part");
  if (part.empty()) return fail("empty-part");
  if (part.front() == '/') return fail("absolute-part");
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = part.find('/', start);
    // For "a/" the slash is at 1, so the second round starts at 2, the end of the text; substr
    // allows that and gives an empty piece, which is refused.
    const std::string_view piece = part.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty()) return fail("empty-part");
    if (piece == "..") return fail("parent-part");
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

}  // namespace

Result<std::string> fs_checked_join(std::string_view base, const std::vector<std::string>& parts) {
  auto refused = [&](std::string_view part, Error reason) {
    return fail(std::move(reason).context(fmt::format("checked-join-refused base={} part={}",
                                                      debug_quoted_excerpt(base),
                                                      debug_quoted_excerpt(part))));
  };
  if (base.find('\0') != std::string_view::npos) return refused(base, Error("nul-in-part"));
  const fs::path root = fs::path(base).lexically_normal();
  fs::path joined = root;
  for (const auto& part : parts) {
    if (auto ok = check_part(part); !ok) return refused(part, std::move(ok).error());
    // The check must come first: appending an absolute part would replace the whole path joined so
    // far.
    joined /= part;
  }
  joined = joined.lexically_normal();
  const fs::path rel = joined.lexically_relative(root);
  // The empty test must stay first, as an empty path has no first element to read. With no parts,
  // or just ".", the join is the base itself and `rel` is ".".
  if (rel.empty() || rel == "." || *rel.begin() == "..") {
    return refused(parts.empty() ? std::string_view() : std::string_view(parts.back()),
                   Error("outside-base"));
  }
  return joined.string();
}

Result<void> checked_file_name(std::string_view name) {
  auto refused = [&](std::string reason) {
    return fail(
        Error(std::move(reason))
            .context(fmt::format("checked-file-name-refused name={}", debug_quoted_excerpt(name))));
  };
  if (name.find('\0') != std::string_view::npos) return refused("nul-in-part");
  if (name.empty()) return refused("empty-part");
  if (name == "." || name == "..") return refused("parent-part");
  if (name.find('/') != std::string_view::npos) return refused("not-one-component");
  return {};
}

}  // namespace tw::zodovud::path
