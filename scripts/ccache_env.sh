# Compiler-cache settings of every build script (sourced from the checkout's
# top folder). The cache is keyed on paths relative to the checkout, so a
# clean clone in another folder reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
