# The program's own texts in English, the default locale.

media_presets_initial_reusable_display_name = My preset
media_presets_new_reusable_display_name = New preset

common_app_name_short = Tarnwhistle
app_window_title_main = Tarnwhistle
app_window_title_settings = Settings
app_window_title_debug_traces = Debug traces
app_window_title_media_preview = Media preview
app_window_title_popover = Tarnwhistle drop zone

tray_menu_item_quit_title = Quit Tarnwhistle
tray_menu_item_show_main_window_title = Show Tarnwhistle
app_menu_item_settings_title = Settings
tray_menu_item_toggle_app_icon_title = Show or hide the taskbar button

terminate_veto_dialog_message = Files are still being processed. Stop processing and quit Tarnwhistle?
terminate_veto_dialog_confirm_button = Stop and quit
terminate_veto_dialog_cancel_button = Keep processing

media_notifications_completion_title = Tarnwhistle finished compressing ({ $failed } failed)
media_notifications_completion_body = { $completed } completed, { $failed } failed
