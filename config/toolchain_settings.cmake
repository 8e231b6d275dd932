# Where the toolchain installer downloads from, and the SHA-256 each archive
# must have. Every source is a host (optionally with a port) and, for the
# code-hosting sources, the repository's path; the addresses are always
# https. The digests below are the published ones of the archives the table
# names; a build may set its own, e.g.
#   -DVELQUOR_TOOLCHAIN_SHA256_LINUX_X64_CLANG=<64 hex digits>
# or refuse a row with the value "none". A row without a digest is refused
# before anything is downloaded. The PHP rows have none: their release tag
# is moved to every new build, so their bytes change and no digest holds.
set(VELQUOR_TOOLCHAIN_SOURCE_WINLIBS "github.com/brechtsanders/winlibs_mingw"
  CACHE STRING "Toolchain source: GCC builds for Windows (code-hosting repository)")
set(VELQUOR_TOOLCHAIN_SOURCE_ZULU "cdn.azul.com" CACHE STRING "Toolchain source: JDK builds")
set(VELQUOR_TOOLCHAIN_SOURCE_NODE "nodejs.org" CACHE STRING "Toolchain source: Node.js distribution")
set(VELQUOR_TOOLCHAIN_SOURCE_PHP_WINDOWS "windows.php.net" CACHE STRING "Toolchain source: PHP for Windows")
set(VELQUOR_TOOLCHAIN_SOURCE_PYTHON_ORG "www.python.org" CACHE STRING "Toolchain source: Python downloads")
set(VELQUOR_TOOLCHAIN_SOURCE_LLVM "github.com/llvm/llvm-project"
  CACHE STRING "Toolchain source: LLVM releases (code-hosting repository)")
set(VELQUOR_TOOLCHAIN_SOURCE_PHP_BINARIES "github.com/pmmp/PHP-Binaries"
  CACHE STRING "Toolchain source: PHP builds (code-hosting repository)")
set(VELQUOR_TOOLCHAIN_SOURCE_PYTHON_STANDALONE "github.com/indygreg/python-build-standalone"
  CACHE STRING "Toolchain source: standalone Python builds (code-hosting repository)")
# pip's bootstrap script, pinned: pip 23.3.2's copy at one commit of the
# pypa/get-pip repository (the unversioned bootstrap.pypa.io copy changes
# with every pip release, so no digest holds for it). The address and the
# digest go together.
set(VELQUOR_PIP_BOOTSTRAP_SOURCE
  "raw.githubusercontent.com/pypa/get-pip/049c52c665e8c5fd1751f942316e0a5c777d304f/public/get-pip.py"
  CACHE STRING "Address of pip's bootstrap script (host and path, https)")
set(VELQUOR_PIP_BOOTSTRAP_SHA256 "" CACHE STRING
  "SHA-256 the pip bootstrap script must have (empty: the shipped digest of the pinned copy)")
set(velquor_shipped_pip_sha256 "7cfd4bdc4d475ea971f1c0710a5953bcc704d171f83c797b9529d9974502fcc6")

set(VELQUOR_TOOLCHAIN_SOURCE_NAMES WINLIBS ZULU NODE PHP_WINDOWS PYTHON_ORG LLVM PHP_BINARIES PYTHON_STANDALONE)
foreach(s ${VELQUOR_TOOLCHAIN_SOURCE_NAMES} PIP_BOOTSTRAP_SOURCE)
  if(s STREQUAL "PIP_BOOTSTRAP_SOURCE")
    set(v "${VELQUOR_PIP_BOOTSTRAP_SOURCE}")
  else()
    set(v "${VELQUOR_TOOLCHAIN_SOURCE_${s}}")
  endif()
  if(NOT v MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)*$")
    message(FATAL_ERROR "toolchain source ${s} must be a host, optionally with a port and a path")
  endif()
endforeach()

# One digest per row of the download table: <platform>_<toolchain name>.
set(VELQUOR_TOOLCHAIN_ROWS "")
foreach(platform WIN32_X64 WIN32_IA32)
  list(APPEND VELQUOR_TOOLCHAIN_ROWS ${platform}_GCC ${platform}_JAVA ${platform}_NODE ${platform}_PHP ${platform}_PYTHON)
endforeach()
list(APPEND VELQUOR_TOOLCHAIN_ROWS LINUX_X64_CLANG LINUX_X64_JAVA LINUX_X64_NODE LINUX_X64_PHP LINUX_X64_PYTHON)
foreach(platform DARWIN_X64 DARWIN_ARM64)
  list(APPEND VELQUOR_TOOLCHAIN_ROWS ${platform}_GCC ${platform}_JAVA ${platform}_NODE ${platform}_PHP ${platform}_PYTHON)
endforeach()

# The published SHA-256 of the archives of the rows a default build installs.
set(velquor_shipped_sha256_LINUX_X64_CLANG "884ee67d647d77e58740c1e645649e29ae9e8a6fe87c1376be0f3a30f3cc9ab3")
set(velquor_shipped_sha256_LINUX_X64_JAVA "5317630424ee4e4d2c1024240d2e6f94a7c06d17b01dd36859df4a4d679fc287")
set(velquor_shipped_sha256_LINUX_X64_NODE "822780369d0ea309e7d218e41debbd1a03f8cdf354ebf8a4420e89f39cc2e612")
set(velquor_shipped_sha256_LINUX_X64_PYTHON "ee37a7eae6e80148c7e3abc56e48a397c1664f044920463ad0df0fc706eacea8")
set(velquor_shipped_sha256_WIN32_X64_NODE "893115cd92ad27bf178802f15247115e93c0ef0c753b93dca96439240d64feb5")
set(velquor_shipped_sha256_WIN32_X64_JAVA "32e110628ea0bd750b84e0f937e7c98874505e76a0590d759565dfa803f89ccf")

# An empty setting takes the shipped digest (so a build folder configured
# before the digests shipped gets them too); "none" refuses the row.
set(VELQUOR_TOOLCHAIN_DIGEST_LINES "")
foreach(row ${VELQUOR_TOOLCHAIN_ROWS})
  set(VELQUOR_TOOLCHAIN_SHA256_${row} "" CACHE STRING
    "SHA-256 of the toolchain archive of row ${row} (empty: the shipped digest, if any; none: refuse the row)")
  set(d "${VELQUOR_TOOLCHAIN_SHA256_${row}}")
  if(d STREQUAL "")
    set(d "${velquor_shipped_sha256_${row}}")
  elseif(d STREQUAL "none")
    set(d "")
  endif()
  if(NOT d STREQUAL "" AND NOT d MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "VELQUOR_TOOLCHAIN_SHA256_${row} must be 64 hexadecimal digits")
  endif()
  string(LENGTH "${d}" n)
  if(NOT d STREQUAL "" AND NOT n EQUAL 64)
    message(FATAL_ERROR "VELQUOR_TOOLCHAIN_SHA256_${row} must be 64 hexadecimal digits")
  endif()
  string(TOLOWER "${row}" key)
  string(REPLACE "_" "-" key "${key}")
  string(TOLOWER "${d}" d)
  string(APPEND VELQUOR_TOOLCHAIN_DIGEST_LINES "    {\"${key}\", \"${d}\"},\n")
endforeach()
set(d "${VELQUOR_PIP_BOOTSTRAP_SHA256}")
if(d STREQUAL "")
  set(d "${velquor_shipped_pip_sha256}")
elseif(d STREQUAL "none")
  set(d "")
endif()
string(LENGTH "${d}" n)
if(NOT d STREQUAL "" AND (NOT n EQUAL 64 OR NOT d MATCHES "^[0-9a-fA-F]+$"))
  message(FATAL_ERROR "VELQUOR_PIP_BOOTSTRAP_SHA256 must be 64 hexadecimal digits")
endif()
string(TOLOWER "${d}" VELQUOR_PIP_BOOTSTRAP_SHA256_LOWER)

configure_file(${CMAKE_CURRENT_LIST_DIR}/toolchain_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/bundled_compilers/toolchain_settings.hpp @ONLY)
target_include_directories(velquor_modules_bundled_compilers PRIVATE ${CMAKE_BINARY_DIR}/generated)

# Tests only: `velquor --headless --test-toolchain-sources FILE` replaces the
# sources, digests and trust roots above. Never in a shipped build.
option(VELQUOR_TEST_TOOLCHAIN_SOURCES "Accept --test-toolchain-sources in the headless door (tests only)" OFF)
