# Run by CPack once the files are staged, before the ZIP archive is made of
# them: SHA256SUMS, a line "HASH  NAME" for every other file, in name order,
# as sha256sum writes it, so that `sha256sum -c SHA256SUMS` checks the
# unpacked folder. Its lines end in LF alone, as sha256sum's own do: the
# checking tools read it (one that strips no CR takes it as a letter of the
# name), and a person comparing Get-FileHash's answer reads it in any
# editor of Windows 10 or later. The setup program has no such file: it
# checks itself, and an installed folder is not checked by hand.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "SHA256SUMS: no files staged in ${staged}")
endif()
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 "${staged}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${staged}/SHA256SUMS" "${sums}")
