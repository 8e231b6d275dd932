# With the C++ runtime built into the host programs (cmake/own_cxx_runtime.cmake),
# the window module must take every runtime name from its host and none from
# the system's shared runtime: otherwise C++ objects and exceptions would pass
# between two copies (two error categories, two exception counts).
#   cmake -DNM=nm -DREADELF=readelf -DMODULE=velquor-window.so -DHOSTS="velquor;..."
#         -DRUNTIME_NAMES=window_host_runtime_exports.list -P window_module_runtime.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var NM READELF MODULE HOSTS RUNTIME_NAMES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "window_module_runtime.cmake: ${var} is not set")
  endif()
endforeach()

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The module is linked without the shared runtime.
run_tool(dynamic ${READELF} -d ${MODULE})
if(dynamic MATCHES "NEEDED[^\n]*libstdc\\+\\+")
  message(FATAL_ERROR "${MODULE} needs the shared C++ runtime")
endif()

file(STRINGS ${RUNTIME_NAMES} runtime_lines REGEX "^  [^ ]+;$")
set(runtime "")
foreach(line ${runtime_lines})
  string(STRIP "${line}" line)
  string(REGEX REPLACE ";$" "" line "${line}")
  list(APPEND runtime "${line}")
endforeach()
list(LENGTH runtime runtime_count)
if(runtime_count LESS 1000)
  message(FATAL_ERROR "${RUNTIME_NAMES} lists only ${runtime_count} names")
endif()

# The runtime names the module leaves to its host, all without a version.
run_tool(undefined ${NM} -D --undefined-only --format=posix ${MODULE})
string(REGEX MATCHALL "[^\n]+" undefined_lines "${undefined}")
set(wanted "")
foreach(line ${undefined_lines})
  string(REGEX REPLACE " .*$" "" name "${line}")
  string(REGEX REPLACE "@.*$" "" bare "${name}")
  if(bare IN_LIST runtime)
    if(NOT name STREQUAL bare)
      message(FATAL_ERROR "${MODULE} takes ${name} from a versioned runtime")
    endif()
    list(APPEND wanted "${bare}")
  endif()
endforeach()
list(LENGTH wanted wanted_count)
if(wanted_count EQUAL 0)
  message(FATAL_ERROR "${MODULE} takes no runtime name: the check reads the wrong file")
endif()

# Each host exports every one of them under its own version.
foreach(host ${HOSTS})
  run_tool(defined ${NM} -D --defined-only --format=posix ${host})
  string(REGEX MATCHALL "[^\n]+@@VELQUOR_HOST " exported "${defined}")
  list(TRANSFORM exported REPLACE "@@VELQUOR_HOST $" "")
  foreach(name ${wanted})
    if(NOT name IN_LIST exported)
      message(FATAL_ERROR "${host} does not export ${name} for the window module")
    endif()
  endforeach()
endforeach()
message(STATUS "${MODULE}: ${wanted_count} runtime names, all from the host")
