# The include check must accept a unit's own headers and those its DEPS reach
# (also through another unit, or a target_link_libraries line), and report an
# include from a unit that is not declared, one of the window module's headers
# outside it, any project header in the keeper but its shared ones and any in
# those, a dependency on no unit, a
# declared dependency none of the unit's files includes; and of the layers: a dependency upwards, a unit in no layer and a layer entry
# that names no unit.
#   cmake -DPYTHON=… -DSCRIPT=… -DWORK=… -P include_deps_faults.cmake
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/CMakeLists.txt [=[
# Layers, lowest first; a unit depends on its own layer or lower ones:
#   util
#   net extra
#   shell tools idle
#   app gone
set(VELQUOR_NESTED_UNITS shell/gtk)
velquor_unit(util LIBS spdlog::spdlog)
velquor_unit(net DEPS util)
velquor_unit(shell DEPS net)
velquor_unit(extra DEPS util app)
# velquor_unit(ghost DEPS nowhere)
velquor_unit(app DEPS shell
             missing)
target_link_libraries(velquor_app PUBLIC velquor_extra)
velquor_unit(tools DEPS util)
velquor_unit(idle DEPS util net)
velquor_unit(stray DEPS util)
]=])
file(WRITE ${WORK}/src/util/text.hpp "#pragma once\n")
file(WRITE ${WORK}/src/util/detail/inner.hpp "#pragma once\n#include \"util/text.hpp\"\n")
file(WRITE ${WORK}/src/net/url.hpp "#pragma once\n#include \"util/text.hpp\"\n#include <string>\n")
file(WRITE ${WORK}/src/net/url.cpp "#include \"url.hpp\"\n#include \"net/url.hpp\"\n")
file(WRITE ${WORK}/src/shell/handle.cpp "#include \"util/text.hpp\"\n#include \"extra/more.hpp\"\n#include \"net/url.hpp\"\n")
file(WRITE ${WORK}/src/shell/handle.hpp "#pragma once\n")
file(WRITE ${WORK}/src/extra/more.hpp "#pragma once\n")
file(WRITE ${WORK}/src/extra/more.cpp "#include \"util/text.hpp\"\n#include \"app/start.hpp\"\n")
file(WRITE ${WORK}/src/app/start.cpp "#include \"util/detail/inner.hpp\"\n#include \"extra/more.hpp\"\n#include \"shell/gtk/door.hpp\"\n#include \"shell/handle.hpp\"\n")
file(WRITE ${WORK}/src/shell/gtk/door.hpp "#pragma once\n#include \"app/start.hpp\"\n#include \"generated/table.hpp\"\n")
file(WRITE ${WORK}/src/app/start.hpp "#pragma once\n")
file(WRITE ${WORK}/src/tools/tool.cpp "// #include \"shell/handle.hpp\" stays a comment\n#include \"util/text.hpp\"\n")
file(WRITE ${WORK}/src/stray/stray.cpp "#include \"util/text.hpp\"\n")
file(WRITE ${WORK}/src/idle/idle.cpp "#include \"net/url.hpp\"\n")
file(WRITE ${WORK}/src/platform/keeper/program/main.cpp "#include <unistd.h>\n#include \"util/text.hpp\"\n#include \"platform/keeper/shared/contract.hpp\"\n")
file(WRITE ${WORK}/src/platform/keeper/shared/contract.hpp "#pragma once\n#include <cstdint>\n#include \"util/text.hpp\"\n")
file(WRITE ${WORK}/src/main.cpp "#include \"app/start.hpp\"\n#include \"shell/gtk/door.hpp\"\n")
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
include(${CMAKE_CURRENT_LIST_DIR}/expect_reports.cmake)
expect_reports("${rc}" "${out}" "include dependencies:"
  "velquor_unit(app) depends on missing, which is no unit\n"
  "src/shell/handle.cpp:2: includes \"extra/more.hpp\" of extra, not among the dependencies of shell\n"
  "src/app/start.cpp:3: includes \"shell/gtk/door.hpp\" of the window module, not among the dependencies of app\n"
  "src/platform/keeper/program/main.cpp:2: includes \"util/text.hpp\" of util, not among the dependencies of keeper\n"
  "src/platform/keeper/shared/contract.hpp:3: includes \"util/text.hpp\" of util, not among the dependencies of the keeper's shared headers\n"
  "src/main.cpp:2: includes \"shell/gtk/door.hpp\" of the window module, not among the dependencies of the program\n"
  "velquor_unit(extra) depends on app, a higher layer\n"
  "velquor_unit(stray) is in no layer of CMakeLists.txt\n"
  "the layer entry gone names no unit\n"
  "velquor_unit(idle) depends on util, but none of its files includes a header of it\n")
