# Start-up code laid out together. The functions `velquor --headless` runs
# up to its first answer (cmake/startup_order.txt, written by
# tools/startup_order/refresh.sh) are linked next to each other, so a start
# faults in a few pages of code rather than some fifty spread over the
# program (each fault maps 64 KiB and costs tens of microseconds on a
# virtual machine). It takes a section per function (-ffunction-sections)
# and lld's symbol ordering; names the list holds that no longer exist are
# skipped.
#
#   VELQUOR_STARTUP_ORDER  ON by default; OFF in the checked (sanitized)
#                          build. Programs are ordered only when lld links.
#
# velquor_startup_order(target) applies the list to a program.

set(VELQUOR_STARTUP_ORDER_DEFAULT OFF)
if(NOT VELQUOR_SANITIZE)
  set(VELQUOR_STARTUP_ORDER_DEFAULT ON)
endif()
option(VELQUOR_STARTUP_ORDER "Link the start-up functions together (cmake/startup_order.txt)"
       ${VELQUOR_STARTUP_ORDER_DEFAULT})
if(VELQUOR_STARTUP_ORDER)
  add_compile_options(-ffunction-sections)
endif()

function(velquor_startup_order target)
  if(NOT VELQUOR_STARTUP_ORDER OR NOT VELQUOR_HAVE_LLD)
    return()
  endif()
  set(list ${PROJECT_SOURCE_DIR}/cmake/startup_order.txt)
  target_link_options(${target} PRIVATE "LINKER:--symbol-ordering-file=${list}" "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()
