# The configure flags of the shared build directory `build`, used by scripts/test.sh and
# scripts/run-example.sh alike (a change of flags would rebuild everything).
LX_BUILD_FLAGS=(-DLX_WERROR=ON)
