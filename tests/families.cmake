# The command families' display tests (the menu family's GTK menus).
if(TARGET brevon_gui_tests)
    target_link_libraries(brevon_gui_tests PRIVATE brevon_families)
endif()
