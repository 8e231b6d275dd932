# The Layout check must notice a folder without an entry, a subfolder its
# parent's entry does not name (at any depth), and an entry for a folder that
# is gone; a detail/ folder and what it holds need no mention.
#   cmake -DPYTHON=… -DSCRIPT=… -DWORK=… -P readme_layout_faults.cmake
file(REMOVE_RECURSE ${WORK})
foreach(dir src/util/json src/util/detail/inner src/shell/gtk/window src/shell/gtk/deep src/shell/headless src/net)
  file(MAKE_DIRECTORY ${WORK}/${dir})
endforeach()
file(WRITE ${WORK}/README.md "# x\n\n## Layout\n\n```\nsrc/util/    JSON (json/)\nsrc/shell/   doors:\n             gtk/ only, its window/\nsrc/gone/    moved away\n```\n\n## Next\n")
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
include(${CMAKE_CURRENT_LIST_DIR}/expect_reports.cmake)
expect_reports("${rc}" "${out}" "README.md Layout:"
  "src/net/ has no entry\n"
  "src/shell/headless/ is not named in the entry of src/shell/\n"
  "src/shell/gtk/deep/ is not named in the entry of src/shell/\n"
  "src/gone/ has an entry but no folder\n")
