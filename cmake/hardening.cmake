# Hardening and reproducibility flags for the project's own code.
#
# The Linux build takes what Debian 12's dpkg-buildflags gives with hardening=+all (stack protector, fortified
# C library calls, PIE, read-only relocations bound at start), plus the stack clash and control-flow
# protection later Debian releases add. The sanitizer and fuzz builds keep their own instrumentation
# instead: the fortified calls and ASan do not mix.
# The .exe asks Windows for address space randomisation (with 64-bit entropy) and non-executable data.
# Release builds name no folder of the machine that built them, so two builds of one commit are identical.

if(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
                   $<$<CONFIG:Release,MinSizeRel>:-Wl,--no-insert-timestamp>)
elseif(NOT BFQ_SANITIZE AND NOT BFQ_FUZZ)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
                      -Werror=format-security)
  # The fortified calls need the optimiser: without it (Debug) glibc warns, which -Werror makes an error.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
endif()

add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
                    $<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
