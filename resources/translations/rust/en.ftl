# The program's own texts in English, the default locale.

media_presets_initial_reusable_display_name = My preset
media_presets_new_reusable_display_name = New preset
