# The program's own texts in English, the default locale.

media_presets_initial_reusable_display_name = My preset
media_presets_new_reusable_display_name = New preset
terminate_veto_dialog_message = Files are still being processed. Stop processing and quit Tarnwhistle?
terminate_veto_dialog_confirm_button = Stop and quit
terminate_veto_dialog_cancel_button = Keep processing
