# CPack post-build script for the tarball and the zip: writes each package again with its members sorted by
# name, owned by root, dated SOURCE_DATE_EPOCH, with the modes install gave them, so that two builds of one
# commit give the same bytes wherever they run. (CPack lists members in the order the file system gives
# them, and the zip's own writer records the builder's user id.)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "sorted_archive.cmake: SOURCE_DATE_EPOCH is not set")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULTS_VARIABLE results)
  list(REMOVE_ITEM results 0)
  if(results)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "sorted_archive.cmake: '${command}' failed: ${results}")
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  run(${CMAKE_COMMAND} -E chdir "${work}" ${CMAKE_COMMAND} -E tar xf "${package}")
  file(GLOB top RELATIVE "${work}" "${work}/*")
  file(REMOVE "${package}")
  if(package MATCHES "\\.tar\\.gz$")
    run(tar --create --file=- --directory=${work} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
            --mtime=@${epoch} --mode=u+rw,go=rX ${top}
        COMMAND gzip -9n OUTPUT_FILE "${package}")
  elseif(package MATCHES "\\.zip$")
    # zip takes each file's own time (in UTC here) and, with -X, nothing of its owner; no folder entries.
    file(GLOB_RECURSE files RELATIVE "${work}" "${work}/*")
    list(SORT files)
    run(find "${work}" -exec chmod u+rw,go=rX {} + -exec touch -h -d @${epoch} {} +)
    run(${CMAKE_COMMAND} -E chdir "${work}" ${CMAKE_COMMAND} -E env TZ=UTC zip -X -D -q -9 "${package}" ${files})
  else()
    message(FATAL_ERROR "sorted_archive.cmake: no rule for ${package}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
