# The .deb's changelog.gz as cmake/debian_changelog.cmake makes it from a CHANGELOG.md: releases, groups,
# paragraphs, items over several lines, long items wrapped, ';' and brackets kept, an older release's own
# date and the newest one's from the epoch, what is unreleased left out.
#   cmake -DCONVERTER=cmake/debian_changelog.cmake -DWORK=<scratch folder> -P debian_changelog_test.cmake

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/CHANGELOG.md" "# Changelog

## Unreleased

- Not in any release yet, so not in Debian's changelog.

## 2.0

Runs as before; nothing else changes.

### Added
- A switch `--quiet`
  that prints nothing.
- An item long enough to be wrapped, which names [Area.NNN] and -16; it goes on and on past the seventy-ninth column.

### Fixed
A paragraph in a group.

## 1.5 (2025-11-02)

- The first release.
")
set(expected "demo (2.0) unstable; urgency=medium

  * Runs as before; nothing else changes.
  * Added:
    - A switch `--quiet` that prints nothing.
    - An item long enough to be wrapped, which names [Area.NNN] and -16; it
      goes on and on past the seventy-ninth column.
  * Fixed:
    - A paragraph in a group.

 -- Demo Maintainers <demo@example.org>  Sat, 12 Dec 2026 22:27:41 +0000

demo (1.5) unstable; urgency=medium

  * The first release.

 -- Demo Maintainers <demo@example.org>  Sun, 02 Nov 2025 12:00:00 +0000
")

execute_process(COMMAND ${CMAKE_COMMAND} -DINPUT=${WORK}/CHANGELOG.md -DOUTPUT=${WORK}/changelog -DPACKAGE=demo
                        "-DMAINTAINER=Demo Maintainers <demo@example.org>" -DEPOCH=1797114461 -P ${CONVERTER}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the converter failed: ${result}")
endif()
file(READ "${WORK}/changelog" written)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "changelog differs.\n--- expected\n${expected}--- written\n${written}")
endif()
message(STATUS "changelog as expected")
