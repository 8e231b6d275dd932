# The check must notice a function a hand-written stub resolves but does not
# list: through VELQUOR_LAZY, a macro of the file standing for it,
# lazy_function and lazy_symbol, or listed under another library; what is
# forwarded or listed passes.
#   cmake -DPYTHON=… -DSCRIPT=… -DWORK=… -P lazy_listed_faults.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/net ${WORK}/src/util)
file(WRITE ${WORK}/src/net/made_lazy.cpp [=[
#define VELQUOR_MADE(name) VELQUOR_LAZY(kMade, name)
VELQUOR_LAZY_FORWARD(kMade, made_forwarded, 1)
VELQUOR_LAZY_LISTED(kMade, made_listed)
VELQUOR_LAZY_LISTED(kOther, made_elsewhere)
int made_listed(int a, ...) { VELQUOR_LAZY(kMade, made_listed); return real(a); }
int made_unlisted(int a, ...) { VELQUOR_LAZY(kMade, made_unlisted); return real(a); }
int made_by_macro(int a, ...) { VELQUOR_MADE(made_by_macro); return real(a); }
int made_elsewhere(int a, ...) { VELQUOR_LAZY(kMade, made_elsewhere); return real(a); }
void made_by_text() {
    static auto* const f = velquor::lazy_function<decltype(made_by_text)>(kMade, "made_by_text");
    static void* const g = velquor::lazy_symbol(kMade, "made_by_symbol");
}
]=])
file(WRITE ${WORK}/src/util/lazy_library.hpp "#define VELQUOR_LAZY(soname, name) lazy_function<X>(soname, \"name\")\n")
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
include(${CMAKE_CURRENT_LIST_DIR}/expect_reports.cmake)
expect_reports("${rc}" "${out}" "lazy libraries:"
  "src/net/made_lazy.cpp: made_unlisted of kMade is opened when needed but not listed"
  "src/net/made_lazy.cpp: made_by_macro of kMade is opened when needed but not listed"
  "src/net/made_lazy.cpp: made_elsewhere of kMade is opened when needed but not listed"
  "src/net/made_lazy.cpp: made_by_text of kMade is opened when needed but not listed"
  "src/net/made_lazy.cpp: made_by_symbol of kMade is opened when needed but not listed")
