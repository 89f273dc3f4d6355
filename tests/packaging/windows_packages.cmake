# The Windows packages, made as the README says and checked as a person on
# Windows would meet them: the ZIP archive unpacked and run, and the setup
# program installed, run and uninstalled under Wine in a prefix of its own.
find_program(HUEWARD_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_test(NAME Package.WindowsZip
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows_zip_test.sh ${PROJECT_BINARY_DIR}
                 ${HUEWARD_OBJDUMP} ${HUEWARD_WINE} ${PROJECT_VERSION})
set_tests_properties(Package.WindowsZip PROPERTIES TIMEOUT 120 LABELS package FIXTURES_REQUIRED wine_prefix)
add_test(NAME Package.WindowsInstaller
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows_installer_test.sh ${PROJECT_BINARY_DIR}
                 ${HUEWARD_OBJDUMP} ${HUEWARD_WINE} ${PROJECT_VERSION})
# Each runs CPack in the build folder, one at a time; the setup's test makes
# a Wine prefix of its own and installs three times, about a minute.
set_tests_properties(Package.WindowsInstaller PROPERTIES TIMEOUT 300 LABELS package)
set_tests_properties(Package.WindowsZip Package.WindowsInstaller PROPERTIES RESOURCE_LOCK cpack)
# The hardening of the programs built, read from their PE headers.
add_test(NAME Package.WindowsHardening
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/windows_hardening.sh ${PROJECT_BINARY_DIR} ${HUEWARD_OBJDUMP})
set_tests_properties(Package.WindowsHardening PROPERTIES LABELS package)
