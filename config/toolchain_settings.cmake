# Where the toolchain installer downloads from, and the SHA-256 each archive
# must have. Every source is a host (optionally with a port) and, for the
# code-hosting sources, the repository's path; the addresses are always
# https. A release build sets the digests of the archives it trusts, e.g.
#   -DVELQUOR_TOOLCHAIN_SHA256_LINUX_X64_CLANG=<64 hex digits>
# A row without a digest is refused before anything is downloaded.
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
set(VELQUOR_PIP_BOOTSTRAP_HOST "bootstrap.pypa.io" CACHE STRING "Host of pip's bootstrap script (/get-pip.py, https)")
set(VELQUOR_PIP_BOOTSTRAP_SHA256 "" CACHE STRING "SHA-256 the pip bootstrap script must have")

set(VELQUOR_TOOLCHAIN_SOURCE_NAMES WINLIBS ZULU NODE PHP_WINDOWS PYTHON_ORG LLVM PHP_BINARIES PYTHON_STANDALONE)
foreach(s ${VELQUOR_TOOLCHAIN_SOURCE_NAMES} PIP_BOOTSTRAP_HOST)
  if(s STREQUAL "PIP_BOOTSTRAP_HOST")
    set(v "${VELQUOR_PIP_BOOTSTRAP_HOST}")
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

set(VELQUOR_TOOLCHAIN_DIGEST_LINES "")
foreach(row ${VELQUOR_TOOLCHAIN_ROWS})
  set(VELQUOR_TOOLCHAIN_SHA256_${row} "" CACHE STRING "SHA-256 of the toolchain archive of row ${row}")
  set(d "${VELQUOR_TOOLCHAIN_SHA256_${row}}")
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
string(LENGTH "${VELQUOR_PIP_BOOTSTRAP_SHA256}" n)
if(NOT VELQUOR_PIP_BOOTSTRAP_SHA256 STREQUAL "" AND (NOT n EQUAL 64 OR NOT VELQUOR_PIP_BOOTSTRAP_SHA256 MATCHES "^[0-9a-fA-F]+$"))
  message(FATAL_ERROR "VELQUOR_PIP_BOOTSTRAP_SHA256 must be 64 hexadecimal digits")
endif()
string(TOLOWER "${VELQUOR_PIP_BOOTSTRAP_SHA256}" VELQUOR_PIP_BOOTSTRAP_SHA256_LOWER)

configure_file(${CMAKE_CURRENT_LIST_DIR}/toolchain_settings.hpp.in
  ${CMAKE_BINARY_DIR}/generated/bundled_compilers/toolchain_settings.hpp @ONLY)
target_include_directories(velquor_modules_bundled_compilers PRIVATE ${CMAKE_BINARY_DIR}/generated)

# Tests only: `velquor --headless --test-toolchain-sources FILE` replaces the
# sources, digests and trust roots above. Never in a shipped build.
option(VELQUOR_TEST_TOOLCHAIN_SOURCES "Accept --test-toolchain-sources in the headless door (tests only)" OFF)
