# What the packages, the manual page and the .exe's version resource say about a release, taken from the
# tree so that two builds of one commit agree byte for byte:
#   BFQ_SOURCE_DATE_EPOCH  the release's time: $SOURCE_DATE_EPOCH when set, else the commit's time
#   BFQ_RELEASE_DATE       that day, as 2026-03-01
#   BFQ_COPYRIGHT          LICENSE's copyright line, e.g. "Copyright (c) 2026 the Brackenfelloquist authors"
#   BFQ_COPYRIGHT_YEARS, BFQ_COPYRIGHT_HOLDER   its two parts
#   BFQ_MAINTAINER         who answers for the packages

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(BFQ_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE BFQ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT BFQ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # A tree without its history: the changelog is the newest file a release touches.
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md BFQ_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT BFQ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${BFQ_SOURCE_DATE_EPOCH}'")
endif()

# string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH names, and only that one.
set(bfq_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${BFQ_SOURCE_DATE_EPOCH})
string(TIMESTAMP BFQ_RELEASE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${bfq_saved_epoch}")

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BFQ_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT BFQ_COPYRIGHT MATCHES "^Copyright \\([cC]\\) ([0-9][0-9, -]*[0-9]) (.+)$")
  message(FATAL_ERROR "LICENSE holds no line 'Copyright (c) <years> <holder>'")
endif()
set(BFQ_COPYRIGHT_YEARS "${CMAKE_MATCH_1}")
set(BFQ_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")

set(BFQ_MAINTAINER "Brackenfelloquist developers <brackenfelloquist@users.noreply.github.com>"
    CACHE STRING "Name and address the .deb and its changelog give as their maintainer")
