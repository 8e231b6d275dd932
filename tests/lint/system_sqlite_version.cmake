# A build on the system's SQLite (VELQUOR_SYSTEM_SQLITE) stops at configure
# when that SQLite is older than the front end's statements need, and says so.
#   cmake -DCHECK=cmake/sqlite/system_version.cmake -DWORK=… -P system_sqlite_version.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures "")
# CMake wraps a message's lines.
set(gap "[ \t\r\n]+")
foreach(case "3.40.1:refused" "3.45.3:refused" ":refused" "3.46.0:accepted" "3.46:accepted" "3.53.2:accepted")
  string(REGEX REPLACE ":.*" "" version "${case}")
  string(REGEX REPLACE ".*:" "" expected "${case}")
  set(script ${WORK}/check_${version}.cmake)
  file(WRITE ${script} "include(${CHECK})\nvelquor_check_system_sqlite(\"${version}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${script} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expected STREQUAL "accepted" AND NOT rc EQUAL 0)
    string(APPEND failures "SQLite '${version}' was refused: ${err}\n")
  elseif(expected STREQUAL "refused" AND (rc EQUAL 0 OR NOT err MATCHES "needs(${gap}SQLite)?${gap}3\\.46${gap}or${gap}later"))
    string(APPEND failures "SQLite '${version}' was not refused with the version it needs (status ${rc}): ${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
