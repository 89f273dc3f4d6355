# Read by cpack as it makes the Debian packages: the time every member of
# them carries, which CPack takes from SOURCE_DATE_EPOCH.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(git git)
  set(epoch)
  if(git)
    execute_process(COMMAND ${git} -C ${CPACK_HUEWARD_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch)
    endif()
  endif()
  # From a source archive without its history.
  if(NOT epoch)
    set(epoch ${CPACK_HUEWARD_FALLBACK_EPOCH})
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
