// The analytics identity update after the interface language changed: it sends, in the
// background, the identify event that carries the device and the locale properties.
//
// The callers never wait for it and it never fails them. `analytics_identify_on_locale_change`
// hands the call to the `LocaleChangeIdentity` registered as application state; this base class,
// and an application without one, start nothing.
//
//   analytics_identify_on_locale_change(*app);   // returns at once
#pragma once

#include "platform/shell/app.h"

namespace tw::features::analytics {

class LocaleChangeIdentity {
 public:
  virtual ~LocaleChangeIdentity() = default;
  // Starts the update and returns at once.
  virtual void identify_on_locale_change() {}
};

inline void analytics_identify_on_locale_change(platform::shell::App& app) {
  if (auto identity = app.try_state<LocaleChangeIdentity>()) identity->identify_on_locale_change();
}

}  // namespace tw::features::analytics
