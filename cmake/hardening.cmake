# The hardening a distribution expects of the programs it ships.
#
# On Linux, Debian's own flags as dpkg-buildflags gives them with all of
# its hardening on (fortified string and memory functions, a strong stack
# protector, format checks, read-only relocations bound at start), else
# the same written out; and position-independent executables. Only the
# hardening flags are taken: the build type keeps its own optimisation and
# debugging flags. On Windows, the PE flags that let the loader place the
# program at a random address (64-bit wide) and refuse to run its data,
# and the stack protector, whose library (libssp) the static link takes in.
#
# Off by default where it cannot work: _FORTIFY_SOURCE wants optimisation,
# which a Debug build lacks, and the sanitizers bring their own checks of
# the same functions.
if(HUEWARD_SANITIZE OR HUEWARD_BUILD_FUZZERS OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(hardening_default OFF)
else()
  set(hardening_default ON)
endif()
option(HUEWARD_HARDENING "Build with the distribution's hardening flags" ${hardening_default})
if(NOT HUEWARD_HARDENING)
  return()
endif()

if(WIN32)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
  return()
endif()

set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(hardening_definitions -D_FORTIFY_SOURCE=2)
set(hardening_link -Wl,-z,relro -Wl,-z,now)
find_program(HUEWARD_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(HUEWARD_DPKG_BUILDFLAGS)
if(HUEWARD_DPKG_BUILDFLAGS)
  set(hardening_compile)
  set(hardening_definitions)
  set(hardening_link)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${HUEWARD_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(flag ${flags})
      # Optimisation, debugging and prefix maps are the build type's and
      # ours; PIE is CMake's to add, below.
      if(flag MATCHES "^-(O|g|ffile-prefix-map|fdebug-prefix-map|fPIE$|fpie$|pie$)")
        continue()
      elseif(flag MATCHES "^-D_FORTIFY_SOURCE")
        list(APPEND hardening_definitions ${flag})
      elseif(kind STREQUAL "LDFLAGS")
        list(APPEND hardening_link ${flag})
      else()
        list(APPEND hardening_compile ${flag})
      endif()
    endforeach()
  endforeach()
endif()
# What Debian's newer dpkg adds on x86-64 (hardening=+all since 1.22):
# stack-clash protection, where the compiler has it and dpkg-buildflags did
# not give it. Its control-flow protection is left out: the mark that turns
# it on is set only when every object linked has it, and Debian 12's C
# library start-up files do not.
include(CheckCXXCompilerFlag)
if(NOT "-fstack-clash-protection" IN_LIST hardening_compile AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  check_cxx_compiler_flag(-fstack-clash-protection HUEWARD_HAS_STACK_CLASH_PROTECTION)
  if(HUEWARD_HAS_STACK_CLASH_PROTECTION)
    list(APPEND hardening_compile -fstack-clash-protection)
  endif()
endif()
# Some systems' compilers define _FORTIFY_SOURCE themselves.
add_compile_options(-U_FORTIFY_SOURCE ${hardening_definitions} ${hardening_compile})
add_link_options(${hardening_link})
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "Hardening: ${hardening_definitions} ${hardening_compile} ${hardening_link} and PIE")
