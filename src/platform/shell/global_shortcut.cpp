/*
 * Turns shortcut text such as "Ctrl+Shift+A" into a canonical text and a numeric id, and keeps the
 * list of registered shortcuts. Each plug-in method that takes text parses it first and then
 * compares ids, so different spellings of one combination count as the same shortcut. A trigger
 * arrives with the id alone and is passed to the handler on the main thread if that id is still
 * registered. mutex_ guards the registered list and the two id lists that tests use to force
 * failures.
 */
#include "platform/shell/plugins.h"

#include "utils/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

namespace tw::platform::shell {
namespace {

// One bit each, so that a set of modifiers is the OR of its members: shift and control give 3.
enum Modifier : std::uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

// The id keeps the modifier bits above the key's number, which starts at 1.
constexpr int kModifierShift = 16;

// A key's number is its position in `names` plus 1, which leaves 0 free to mean that no key was
// read yet.
struct KeyTable {
  std::vector<std::string> names;                     // canonical, by number - 1
  std::unordered_map<std::string, std::uint32_t> by;  // lower-cased name or short form
};

// Built once, on first use. The numbers follow the order of the add calls (Backquote is 1, Digit0
// is 6, KeyA is 17), so adding a key in the middle changes the ids of all the keys after it.
const KeyTable& key_table() {
  static const KeyTable table = [] {
    KeyTable t;
    auto add = [&t](std::string name, std::initializer_list<std::string_view> short_forms) {
      t.names.push_back(name);
      const auto number = static_cast<std::uint32_t>(t.names.size());
      // emplace keeps an entry that is already there, so a name added twice would go on meaning
      // the earlier key.
      t.by.emplace(ascii_lowered(name), number);
      for (auto s : short_forms)
        t.by.emplace(ascii_lowered(s), number);
    };
    add("Backquote", {"`"});
    add("Backslash", {});
    add("BracketLeft", {});
    add("BracketRight", {});
    add("Comma", {","});
    // The short form is a view of the loop variable itself; that holds because add copies it
    // before the next step changes `c`.
    for (char c = '0'; c <= '9'; ++c)
      add(std::string("Digit") + c, {std::string_view(&c, 1)});
    add("Equal", {"="});
    for (char c = 'A'; c <= 'Z'; ++c)
      add(std::string("Key") + c, {std::string_view(&c, 1)});
    add("Minus", {});
    add("Period", {"."});
    for (const char* name :
         {"Quote", "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete",
          "End", "Home", "Insert", "PageDown", "PageUp", "PrintScreen", "ScrollLock"})
      add(name, {});
    add("ArrowDown", {"Down"});
    add("ArrowLeft", {"Left"});
    add("ArrowRight", {"Right"});
    add("ArrowUp", {"Up"});
    add("NumLock", {});
    // The temporary "Num0" and its like live until the end of the full add call, long enough for
    // the view taken of them.
    for (char c = '0'; c <= '9'; ++c)
      add(std::string("Numpad") + c, {std::string("Num") + c});
    add("NumpadAdd", {"NumAdd", "NumpadPlus", "NumPlus"});
    add("NumpadDecimal", {"NumDecimal"});
    add("NumpadDivide", {"NumDivide"});
    add("NumpadEnter", {"NumEnter"});
    add("NumpadEqual", {"NumEqual"});
    add("NumpadMultiply", {"NumMultiply"});
    add("NumpadSubtract", {"NumSubtract"});
    add("Escape", {"Esc"});
    for (int n = 1; n <= 24; ++n)
      add("F" + std::to_string(n), {});
    add("AudioVolumeDown", {"VolumeDown"});
    add("AudioVolumeUp", {"VolumeUp"});
    add("AudioVolumeMute", {"VolumeMute"});
    return t;
  }();
  return table;
}

// Answers 0 for a word that is no modifier, which tells the parser to look it up as a key. The
// "command or control" spellings mean control here, while "command" alone means super.
std::uint32_t modifier_of(const std::string& lowered) {
  static const std::unordered_map<std::string, std::uint32_t> kModifiers = {
      {"shift", kShift},
      {"control", kControl},
      {"ctrl", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"command", kSuper},
      {"cmd", kSuper},
      {"commandorcontrol", kControl},
      {"commandorctrl", kControl},
      {"cmdorctrl", kControl},
      {"cmdorcontrol", kControl}};
  const auto it = kModifiers.find(lowered);
  return it == kModifiers.end() ? 0 : it->second;
}

// A text of blanks only gives an empty view, which the parser then rejects as an empty token.
std::string_view trim_blanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Erasing first keeps an id from being listed twice when the same member is set again.
void set_member(std::vector<std::uint32_t>& ids, std::uint32_t id, bool member) {
  std::erase(ids, id);
  if (member) ids.push_back(id);
}

}  // namespace

// Reads the tokens between '+' signs from left to right: any number of modifiers, then exactly one
// key. "Ctrl + Shift+a" gives modifiers 2 | 1 = 3 and key 17, so the text is "shift+control+KeyA"
// and the id is (3 << 16) | 17 = 196625.
Result<ShortcutCombination> parse_shortcut(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('+', start);
    // For the last token `end` is npos; the count is then too large and substr cuts it at the end
    // of the text.
    const auto token = trim_blanks(text.substr(start, end - start));
    // Catches an empty text, a doubled '+' and one at either end, as in "Ctrl+". The plus sign
    // itself can therefore not be written as a key.
    if (token.empty())
      return fail(fmt::format("Unexpected empty token while parsing hotkey: \"{}\"", text));
    // The key must come last: once it is set, another token of either kind is an error, so
    // "A+Ctrl" fails just as "A+B" does.
    if (key != 0)
      return fail(
          fmt::format("Unexpected hotkey string format: \"{}\", a hotkey should have the "
                      "modifiers first and only contain one main key",
                      text));
    const auto lowered = ascii_lowered(token);
    if (const auto modifier = modifier_of(lowered)) {
      // Naming a modifier twice changes nothing: "Ctrl+Control+A" equals "Ctrl+A".
      modifiers |= modifier;
    } else {
      const auto& keys = key_table();
      const auto it = keys.by.find(lowered);
      if (it == keys.by.end()) return fail(fmt::format("Unknown hotkey key: \"{}\"", token));
      key = it->second;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Reached with modifiers only, as in "Ctrl+Shift". The check also protects the `key - 1` index
  // below.
  if (key == 0)
    return fail(
        fmt::format("Unexpected hotkey string format: \"{}\", a hotkey should have the "
                    "modifiers first and only contain one main key",
                    text));
  ShortcutCombination combination;
  // The fixed order makes the text independent of the order in which the modifiers were written.
  for (auto [bit, word] : {std::pair{kShift, "shift+"}, std::pair{kControl, "control+"},
                           std::pair{kAlt, "alt+"}, std::pair{kSuper, "super+"}})
    if (modifiers & bit) combination.text += word;
  combination.text += key_table().names[key - 1];
  combination.id = (modifiers << kModifierShift) | key;
  return combination;
}

Result<void> GlobalShortcutPlugin::register_shortcut(std::string_view text) {
  auto combination = TW_TRY(parse_shortcut(text));
  std::lock_guard lock(mutex_);
  if (contains(held_elsewhere_, combination.id))
    return fail(fmt::format("Unable to register hotkey: {}", combination.text));
  // Compared by id, so "Ctrl+A" is refused when "control+KeyA" is registered.
  if (std::ranges::any_of(registered_, [&](const auto& r) { return r.id == combination.id; }))
    return fail(fmt::format("HotKey already registered: {}", combination.text));
  registered_.push_back(std::move(combination));
  return {};
}

Result<void> GlobalShortcutPlugin::unregister_shortcut(std::string_view text) {
  const auto combination = TW_TRY(parse_shortcut(text));
  std::lock_guard lock(mutex_);
  const auto it =
      std::ranges::find_if(registered_, [&](const auto& r) { return r.id == combination.id; });
  // A refused release leaves the shortcut registered, and gives the same error as one that was not
  // registered at all.
  if (it == registered_.end() || contains(release_refused_, combination.id))
    return fail(fmt::format("Failed to unregister hotkey: {}", combination.text));
  registered_.erase(it);
  return {};
}

void GlobalShortcutPlugin::unregister_all() {
  std::lock_guard lock(mutex_);
  registered_.clear();
}

bool GlobalShortcutPlugin::is_registered(std::string_view text) const {
  const auto combination = parse_shortcut(text);
  // Text that does not parse counts as not registered; the parse error is dropped.
  if (!combination) return false;
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(registered_, [&](const auto& r) { return r.id == combination->id; });
}

std::vector<std::string> GlobalShortcutPlugin::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& r : registered_)
    texts.push_back(r.text);
  return texts;
}

void GlobalShortcutPlugin::trigger(std::uint32_t id, ShortcutState state) {
  if (!app_ || !handler_) return;
  {
    // Held for the look-up only, so a handler that calls back into the plug-in does not find
    // mutex_ taken by this call.
    std::lock_guard lock(mutex_);
    if (std::ranges::none_of(registered_, [&](const auto& r) { return r.id == id; })) return;
  }
  App* app = app_;
  // The task carries its own copy of the handler and the plain App pointer, so it does not read
  // the plug-in's members when it runs.
  app->run_on_main_thread([app, h = handler_, id, state] { h(*app, id, state); });
}

void GlobalShortcutPlugin::set_held_elsewhere_for_tests(std::string_view text, bool held) {
  if (auto combination = parse_shortcut(text)) {
    std::lock_guard lock(mutex_);
    set_member(held_elsewhere_, combination->id, held);
  }
}

void GlobalShortcutPlugin::set_release_refused_for_tests(std::string_view text, bool refused) {
  if (auto combination = parse_shortcut(text)) {
    std::lock_guard lock(mutex_);
    set_member(release_refused_, combination->id, refused);
  }
}

}  // namespace tw::platform::shell
