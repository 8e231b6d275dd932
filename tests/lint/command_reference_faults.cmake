# The command-reference check must notice what it exists for: a README row
# that no longer matches its command or event, and a command without an
# answer line.
#   cmake -DTOOL=… -DREADME=… -DANSWERS=… -DWORK=… -P command_reference_faults.cmake
file(MAKE_DIRECTORY ${WORK})

file(READ ${README} readme)
set(row "| `get_platform` | none | sync |")
string(FIND "${readme}" "${row}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no row starting \"${row}\" to change")
endif()
string(REPLACE "${row}" "| `get_platform` | none | async |" stale "${readme}")
file(WRITE ${WORK}/README.md "${stale}")
execute_process(COMMAND ${TOOL} --answers ${ANSWERS} --check ${WORK}/README.md
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "differs from the command tables")
  message(FATAL_ERROR "a stale row passed the check (status ${rc}): ${err}")
endif()

file(READ ${ANSWERS} answers)
string(REGEX REPLACE "\nget_platform: [^\n]*" "" short "${answers}")
if(short STREQUAL answers)
  message(FATAL_ERROR "${ANSWERS} has no line for get_platform to leave out")
endif()
file(WRITE ${WORK}/answers.txt "${short}")
execute_process(COMMAND ${TOOL} --answers ${WORK}/answers.txt --print
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "no answer line for get_platform")
  message(FATAL_ERROR "a command without an answer line passed (status ${rc}): ${err}")
endif()

# An event's payload keys are checked like a command's row.
string(REPLACE "| \"process-output\" | `session_id`, " "| \"process-output\" | `sessionId`, " stale_event "${readme}")
if(stale_event STREQUAL readme)
  message(FATAL_ERROR "README.md has no \"process-output\" event row to change")
endif()
file(WRITE ${WORK}/README.md "${stale_event}")
execute_process(COMMAND ${TOOL} --answers ${ANSWERS} --check ${WORK}/README.md
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "differs from the command tables")
  message(FATAL_ERROR "a stale event row passed the check (status ${rc}): ${err}")
endif()
