// Helpers shared by the shell's tests: temporary XDG folders and a context over the real assets.
#pragma once

#include "platform/shell/shell.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace tw::platform::shell::testing {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR at a fresh temporary folder for
// the object's lifetime, and restores them after.
class TempXdg {
 public:
  TempXdg() {
    std::random_device rd;
    // Two random numbers in the name make it unlikely that test processes running at the same time
    // share a folder.
    root_ = std::filesystem::temp_directory_path() /
            ("tw-shell-test-" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* sub : {"home", "data", "config", "runtime"})
      std::filesystem::create_directories(root_ / sub);
    // The XDG rules want the runtime folder open to its owner alone (mode 0700).
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    set("HOME", root_ / "home");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
  }
  ~TempXdg() {
    for (auto& [name, value] : saved_) {
      // No saved value means the variable did not exist before, so it is removed rather than left
      // behind empty.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // With an error code, a failed removal is not thrown out of the destructor, which would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path runtime() const { return root_ / "runtime"; }
  // Saves the old value on the first change of a name only: after two calls for HOME, the
  // destructor still restores the value from before this object.
  void set(const std::string& name, const std::filesystem::path& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // The text is copied because changing the variable can invalidate the pointer from `getenv`.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Shares `saved_` with `set`, so a variable that is set and then unset here still returns to its
  // first value.
  void unset(const std::string& name) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline GeneratedContext test_context(std::string identifier = "com.tarnwhistle.test") {
  GeneratedContext c;
  c.identity = {"Tarnwhistle", std::move(identifier), "0.1.0"};
  c.content_security_policy = "default-src 'self'; script-src 'self'; style-src 'self'";
  c.plugins.deep_link_schemes = {"tarnwhistle"};
  c.assets = &assets::embedded_asset_table();
  return c;
}

}  // namespace tw::platform::shell::testing
