# The program, its window module and its keeper are linked to find every
# function they take from a library at load (readelf -d: BIND_NOW, or NOW in
# FLAGS_1); a file of no dynamic section (the static keeper) takes none.
#   cmake -DFILES="<file>;<file>;…" -P binds_at_load.cmake
foreach(file ${FILES})
  execute_process(COMMAND readelf -d ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed: ${err}")
  endif()
  if(out MATCHES "There is no dynamic section")
    continue()
  endif()
  if(NOT out MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT out MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
    message(FATAL_ERROR "${file} finds the functions it imports only at their first call (no BIND_NOW):\n${out}")
  endif()
endforeach()
