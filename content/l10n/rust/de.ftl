# The program's own texts in German.

media_presets_initial_reusable_display_name = Meine Voreinstellung
media_presets_new_reusable_display_name = Neue Voreinstellung

common_app_name_short = Tarnwhistle
app_window_title_main = Tarnwhistle
app_window_title_settings = Einstellungen
app_window_title_debug_traces = Debug-Protokolle
app_window_title_media_preview = Medienvorschau
app_window_title_popover = Tarnwhistle-Ablagefläche

terminate_veto_dialog_message = Es werden noch Dateien verarbeitet. Verarbeitung abbrechen und Tarnwhistle beenden?
terminate_veto_dialog_confirm_button = Abbrechen und beenden
terminate_veto_dialog_cancel_button = Weiter verarbeiten
