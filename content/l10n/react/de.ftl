# The front end's texts in German.

media_presets_initial_reusable_display_name = Meine Voreinstellung
media_presets_new_reusable_display_name = Neue Voreinstellung
