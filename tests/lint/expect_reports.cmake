# What a lint's faults script checks of the lint's run on its made-up tree:
# status 1, each expected report among the output, and no other report (as
# many lines carry `tag` as there are expected reports).
#   expect_reports("${rc}" "${out}" "README.md Layout:" "src/net/ has no entry\n" …)
function(expect_reports rc out tag)
  set(expected ${ARGN})
  foreach(line ${expected})
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "missing report \"${line}\" (status ${rc}):\n${out}")
    endif()
  endforeach()
  string(REGEX MATCHALL "${tag}" reports "${out}")
  list(LENGTH reports count)
  list(LENGTH expected wanted)
  if(NOT rc EQUAL 1 OR NOT count EQUAL wanted)
    message(FATAL_ERROR "expected status 1 and ${wanted} reports, got ${rc} and:\n${out}")
  endif()
endfunction()
