// The shell's application context, built once at start over the embedded front end.
//
// `build_generated_context` assembles the identity, the content-security policy, the plug-in
// settings (update endpoint and key, deep-link schemes) and the window permissions around the
// asset table. The start runs it on a thread of its own with an 8 MiB stack and joins it at once
// (`build_generated_context_on_big_stack`); an exception inside it ends the process with 101.
//
//   auto context = tw::lib::build_generated_context(tw::assets::embedded_asset_table());
#pragma once

#include "lib/assets/embedded_assets.h"
#include "platform/shell/shell.h"

#include <cstddef>
#include <functional>

namespace tw::lib {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
// The identity's reverse-domain identifier, which names the per-user folders; a tool that
// prepares the program's data root before the program starts needs the same folders.
inline constexpr char kAppIdentifier[] = "com.tarnwhistle";

platform::shell::GeneratedContext build_generated_context(const assets::EmbeddedAssetTable& table);

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Cannot start the thread:
// throws ("unable to create thread with 8MiB stack"). `build` throws: one line on standard error
// and the process ends with 101.
platform::shell::GeneratedContext build_generated_context_on_big_stack(
    const assets::EmbeddedAssetTable& table,
    std::function<platform::shell::GeneratedContext(const assets::EmbeddedAssetTable&)> build =
        &build_generated_context);

}  // namespace tw::lib
