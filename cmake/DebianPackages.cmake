# SPDX-License-Identifier: MIT
# The Debian packages, made by CPack's DEB generator (scripts/package.sh): squeak-plugins-kelmfilters
# puts the library into the plugin directory of Debian's squeak-vm, where a plain `squeak` finds it,
# and kelmfilter puts the tool on PATH. Included before the targets: the plugin directory is the
# library's install destination and is built into the tool.

if(KELM_ARCH STREQUAL "i386")
  set(KELM_DEBIAN_ARCHITECTURE i386)
else()
  set(KELM_DEBIAN_ARCHITECTURE amd64)
endif()

# squeak-vm keeps its plugins in /usr/lib/squeak/<its upstream version>/. The version is the
# installed package's of this architecture, else the one apt would install (the i386 VM cannot be
# installed beside the amd64 one).
execute_process(COMMAND dpkg-query -W -f=\${Version} squeak-vm:${KELM_DEBIAN_ARCHITECTURE}
  OUTPUT_VARIABLE squeakVmVersion RESULT_VARIABLE squeakVmMissing ERROR_QUIET)
if(squeakVmMissing OR squeakVmVersion STREQUAL "")
  execute_process(COMMAND apt-cache show --no-all-versions squeak-vm:${KELM_DEBIAN_ARCHITECTURE}
    OUTPUT_VARIABLE squeakVmRecord ERROR_QUIET)
  string(REGEX MATCH "Version: [^\n]+" squeakVmVersion "${squeakVmRecord}")
  string(REPLACE "Version: " "" squeakVmVersion "${squeakVmVersion}")
endif()
if(squeakVmVersion STREQUAL "")
  message(FATAL_ERROR "the Debian packages need the version of squeak-vm:${KELM_DEBIAN_ARCHITECTURE}, "
                      "which neither dpkg nor apt knows: run scripts/setup.sh")
endif()
# A version is [epoch:]upstream[-revision].
string(REGEX MATCH "^[0-9]+:" squeakVmEpoch "${squeakVmVersion}")
string(REGEX REPLACE "^[0-9]+:" "" KELM_SQUEAK_VM_UPSTREAM "${squeakVmVersion}")
string(REGEX REPLACE "-[^-]*$" "" KELM_SQUEAK_VM_UPSTREAM "${KELM_SQUEAK_VM_UPSTREAM}")
set(KELM_PLUGIN_INSTALL_DIR "lib/squeak/${KELM_SQUEAK_VM_UPSTREAM}")  # over the cache variable
if(NOT squeakVmMissing AND NOT EXISTS /usr/${KELM_PLUGIN_INSTALL_DIR}/squeakvm)
  message(FATAL_ERROR "squeak-vm ${squeakVmVersion} is installed, but not in /usr/${KELM_PLUGIN_INSTALL_DIR}")
endif()
# Every revision of that upstream version, and no other, keeps its plugins there.
set(KELM_SQUEAK_VM_DEPENDS
  "squeak-vm (>= ${squeakVmEpoch}${KELM_SQUEAK_VM_UPSTREAM}), squeak-vm (<< ${squeakVmEpoch}${KELM_SQUEAK_VM_UPSTREAM}+)")
message(STATUS "Debian packages for squeak-vm ${squeakVmVersion} (${KELM_DEBIAN_ARCHITECTURE}): "
               "the plugin goes into /usr/${KELM_PLUGIN_INSTALL_DIR}")

set(KELM_PACKAGE_OF_plugin squeak-plugins-kelmfilters)
set(KELM_PACKAGE_OF_kelmfilter kelmfilter)

# Debian compresses documentation and man pages with gzip -9n (no name, no time stamp).
function(kelm_gzip_for_debian file gzippedVariable)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND sh -c "gzip -9n < \"$0\" > \"$0.gz\"" ${file}
    DEPENDS ${file} VERBATIM)
  set(${gzippedVariable} ${file}.gz PARENT_SCOPE)
endfunction()

function(kelm_add_debian_packages)
  set(source ${PROJECT_SOURCE_DIR}/packaging/debian)
  set(made ${PROJECT_BINARY_DIR}/debian)
  # One changelog entry, this version's, dated by the last commit: a rebuild gives the same file.
  execute_process(COMMAND git log -1 --format=%aD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE KELM_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(KELM_RELEASE_DATE STREQUAL "")
    string(TIMESTAMP KELM_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  endif()
  set(KELM_MAINTAINER "KelmFiltersPlugin maintainers <maintainers@users.noreply.c-seed-d90e67eb.example>")
  configure_file(${source}/changelog.in ${made}/changelog @ONLY)
  configure_file(${source}/README.Debian.in ${made}/README.Debian @ONLY)
  kelm_gzip_for_debian(${made}/changelog changelog)
  add_custom_target(kelm_debian_changelog ALL DEPENDS ${changelog})
  foreach(component plugin kelmfilter)
    install(FILES ${source}/copyright ${changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KELM_PACKAGE_OF_${component}} COMPONENT ${component})
  endforeach()
  install(FILES ${made}/README.Debian
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KELM_PACKAGE_OF_plugin} COMPONENT plugin)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelmfilters)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "KelmFiltersPlugin")
  set(CPACK_PACKAGE_CONTACT "${KELM_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/packages)
  set(CPACK_COMPONENTS_ALL plugin kelmfilter)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KELM_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELM_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SOURCE kelmfilters)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries each package links, with the versions their symbols need (dpkg-shlibdeps). For
  # i386, dpkg-shlibdeps must take them from Debian's i386 packages (multiarch), not from the
  # 32-bit libraries of the amd64 system the build links against (lib32stdc++6 and the like).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackDebianArchitecture.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{DEB_HOST_ARCH} ${KELM_DEBIAN_ARCHITECTURE})\n")

  # The processors each build runs on: both compute in SSE2 doubles, to give the same words.
  if(KELM_DEBIAN_ARCHITECTURE STREQUAL "i386")
    set(processors "It needs a processor with SSE2 (Pentium 4, Athlon 64 or later): it
computes in SSE2 doubles, as the amd64 build does, to give the same
pixels.")
  else()
    set(processors "It runs on any x86_64 processor, and uses AVX2 and AVX-512 where the
processor has them.")
  endif()

  set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${KELM_PACKAGE_OF_plugin})
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION interpreters)
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "${KELM_SQUEAK_VM_DEPENDS}")
  set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "fast image filters for the Squeak virtual machine
KelmFiltersPlugin is a plugin for Squeak's virtual machine that gives
Smalltalk programs fast image filters over 32-bit Forms: brightness and
contrast, 3x3 and 5x5 convolution, background subtraction, and three
random-driven effects (melt, oldBWTV, oldColorTV).
.
The plugin goes into the plugin directory of squeak-vm, where the VM
finds it without further options. File in
/usr/share/kelmfilters/KelmFilters.st to call the filters from an image;
KelmFilters openDemo then shows each of them in a window.
.
${processors}")

  set(CPACK_DEBIAN_KELMFILTER_PACKAGE_NAME ${KELM_PACKAGE_OF_kelmfilter})
  set(CPACK_DEBIAN_KELMFILTER_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_KELMFILTER_PACKAGE_DEPENDS "${KELM_PACKAGE_OF_plugin} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_KELMFILTER_DESCRIPTION "run the KelmFiltersPlugin image filters from a shell
kelmfilter runs every filter of KelmFiltersPlugin, the Squeak VM plugin,
on picture files: it loads the installed plugin the way the VM does and
writes what each filter makes of a picture.
.
${processors}")
  include(CPack)
endfunction()
