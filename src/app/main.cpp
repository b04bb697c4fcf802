// Process entry of Tarnwhistle.
//
// The start reads the built-in TOML configuration and installs the command dispatcher; the setup
// hook registers the storage services and starts the initialisation task; a later launch with the
// context-menu switch goes to the context-menu handler, any other to the relaunch queue. Every
// window's events go to the window-event handler. Every exit
// request passes the exit protocol and its terminate veto; SIGINT asks like the tray's quit, and
// SIGTERM cancels the work and quits at once.
#include "app/start_config_from_toml.h"
#include "commands/install.h"
#include "features/terminateveto/exit_protocol.h"
#include "lib/app_start.h"
#include "plugins/shortcuts/global_shortcut_handler.h"
#include "ui/windows/window_events.h"
#include "zodovud/init/app_setup.h"

// Before the shared libraries initialise themselves: see block_termination_signals.
[[gnu::section(".preinit_array"), gnu::used]] static auto* const block_signals =
    &tw::lib::block_termination_signals_at_load;

int main(int argc, char** argv) {
  tw::lib::StartOptions options{
      .read_config = tw::app::read_start_config,
      .setup = tw::zodovud::init::app_setup_hook(),
      .second_launch = &tw::zodovud::init::handle_second_launch,
      .global_shortcut = &tw::plugins::shortcuts::global_shortcut_handler,
      .run_event = &tw::features::terminateveto::handle_exit_requested,
      .window_event = &tw::ui::windows::handle_window_event,
      .interrupt_signal = &tw::lib::exit_request_on_interrupt,
      .terminate_signal = &tw::features::terminateveto::terminate_veto_on_terminate_signal,
      .args = std::vector<std::string>(argv, argv + argc),
      .close_storage = tw::zodovud::init::close_storage_at_quit,
  };
  tw::commands::install_command_dispatcher(options);
  tw::lib::process_main(std::move(options));
}
