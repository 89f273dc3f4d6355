# The Windows dialog's desktop tier: hueward.exe under Wine in Xvfb with
# openbox, driven at a person's pace as the Linux tier drives its dialog.
# Each case clones a Wine prefix made once by the fixture, so that cases
# run in parallel, each with a wineserver of its own.
if(NOT HUEWARD_WINE)
  return()
endif()
# The host's Python, named by its path: an executable target would be run
# under the cross build's emulator.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(wine_desktop_test ${CMAKE_CURRENT_LIST_DIR}/wine_desktop_test.py)
set(wine_desktop_prefix ${PROJECT_BINARY_DIR}/wine-desktop-prefix)
add_test(NAME WineDesktop.MakePrefix
         COMMAND ${Python3_EXECUTABLE} ${wine_desktop_test} --wine ${HUEWARD_WINE} --template ${wine_desktop_prefix}
                 prefix)
set_tests_properties(WineDesktop.MakePrefix PROPERTIES TIMEOUT 300 LABELS desktop
                     FIXTURES_SETUP wine_desktop_prefix)
foreach(case one_bad_file three_bad_files empty_folder warning_during_progress check_box help_during_survey
        escape_during_survey close_box_during_survey large_folder folder_on_the_command_line scaled_150
        deep_survey)
  add_test(NAME WineDesktop.${case}
           COMMAND ${Python3_EXECUTABLE} ${wine_desktop_test} --wine ${HUEWARD_WINE}
                   --template ${wine_desktop_prefix} --program $<TARGET_FILE:hueward>
                   --screenshots ${PROJECT_BINARY_DIR}/screenshots/wine-desktop ${case})
  set_tests_properties(WineDesktop.${case} PROPERTIES TIMEOUT 300 LABELS desktop
                       FIXTURES_REQUIRED wine_desktop_prefix)
endforeach()
