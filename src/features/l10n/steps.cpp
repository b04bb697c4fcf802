/*
 * Turns Fluent text into message bundles and connects the start-up's steps to the functions that
 * carry them out. A caller's request to compile goes through the steps object held by the
 * localiser, so a replacement there takes effect, and by default ends in compile_fluent_bundle.
 * That function checks the text, parses it, settles the bundle's identifier and adds the messages,
 * and it returns an error rather than a partly filled bundle. The asynchronous defaults just
 * forward to their free functions.
 */
#include "features/l10n/steps.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/fluent/resource.h"
#include "features/l10n/language_identifier.h"
#include "features/l10n/refresh.h"
#include "features/l10n/remote.h"
#include "features/l10n/system_locale.h"
#include "platform/shell/app.h"
#include "utils/utf8.h"
#include "zodovud/config/models.h"

namespace tw::features::l10n {

namespace {

// Adapts fluent::Bundle to the MessageBundle interface. The mutable access through bundle() serves
// to add the parsed resource while compiling; format() itself is const.
class FluentMessageBundle final : public MessageBundle {
 public:
  FluentMessageBundle(std::string locale, std::string_view default_locale)
      : bundle_(std::move(locale), default_locale) {}
  fluent::Bundle& bundle() { return bundle_; }
  std::optional<std::string> format(std::string_view key, const FluentArgs* args,
                                    std::vector<std::string>& errors) const override {
    return bundle_.format(key, args, errors);
  }

 private:
  fluent::Bundle bundle_;
};

// Two errors a and b give "[a, b]". A length above 1 means that something already follows the
// bracket, so a comma is due.
std::string listed(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (const auto& e : errors)
    out += (out.size() > 1 ? ", " : "") + e;
  return out + "]";
}

L10nSteps& steps_of(const Localiser& localiser) {
  return *localiser.handles()->steps;
}

}  // namespace

std::string config_default_locale(const platform::shell::App& app) {
  return app.state<const zodovud::config::TarnwhistleConfig>()->l10n.default_locale;
}

Result<std::string> DefaultL10nSteps::read_file(const std::string& path) {
  // The deleter closes the file on each return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return fail(Error::last_os());
  std::string bytes;
  char buffer[16384];
  // A 20000-byte file arrives as 16384 and 3616 bytes, then 0 ends the loop.
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get()))
    bytes.append(buffer, n);
  // A count of 0 means the end of the file or a read error, and only this check tells them apart.
  // Bytes read before an error are dropped.
  if (std::ferror(file.get())) return fail(Error::last_os());
  return bytes;
}

Result<BundlePtr> compile_fluent_bundle(const std::string& locale,
                                        const std::string& default_locale, std::string_view ftl) {
  if (!is_valid_utf8(ftl))
    return fail("l10n-fluent-resource-parse-error locale=" + locale + " errors=[invalid UTF-8]");
  auto parsed = fluent::parse_resource(ftl);
  // The parser can return a resource along with errors; one error is enough to refuse it all.
  if (!parsed.errors.empty())
    return fail("l10n-fluent-resource-parse-error locale=" + locale +
                " errors=" + listed(parsed.errors));
  // With locale "!" and default "de" the bundle gets the identifier de, while error texts go on
  // naming the locale that was passed in.
  auto id = parse_language_identifier(locale);
  if (!id) id = parse_language_identifier(default_locale);
  if (!id) id = parse_language_identifier("und");
  if (!id) return fail("l10n-language-identifier-parse-error locale=" + locale);
  // Parsed apart from the identifier above; a default that does not parse is passed on as an empty
  // string.
  const auto default_id = parse_language_identifier(default_locale);
  auto bundle = std::make_shared<FluentMessageBundle>(
      id->to_string(), default_id ? default_id->to_string() : std::string());
  const auto errors = bundle->bundle().add_resource(std::move(parsed.resource));
  if (!errors.empty())
    return fail("l10n-fluent-bundle-add-resource-error locale=" + locale +
                " errors=" + listed(errors));
  return BundlePtr(std::move(bundle));
}

Result<BundlePtr> DefaultL10nSteps::compile_bundle(const std::string& locale,
                                                   const std::string& default_locale,
                                                   std::string_view ftl) {
  return compile_fluent_bundle(locale, default_locale, ftl);
}

boost::asio::awaitable<void> DefaultL10nSteps::select_system_locale(Localiser localiser) {
  co_await l10n_select_system_locale(std::move(localiser));
}

boost::asio::awaitable<Result<void>> DefaultL10nSteps::refresh_active_bundle(Localiser localiser) {
  co_return co_await l10n_refresh_active_bundle(std::move(localiser));
}

boost::asio::awaitable<void> DefaultL10nSteps::emit_state_changed(Localiser localiser) {
  co_await l10n_emit_state_changed(std::move(localiser));
}

boost::asio::awaitable<void> DefaultL10nSteps::remote_translations_task(Localiser localiser) {
  co_await l10n_remote_translations_task(std::move(localiser));
}

Result<BundlePtr> l10n_compile_bundle(const Localiser& localiser, const std::string& locale,
                                      std::string_view ftl) {
  // The application is held weakly; once it has gone, compiling goes on with an empty default
  // locale.
  const auto app = localiser.handles()->app.lock();
  const std::string default_locale = app ? config_default_locale(*app) : std::string();
  return steps_of(localiser).compile_bundle(locale, default_locale, ftl);
}

}  // namespace tw::features::l10n
