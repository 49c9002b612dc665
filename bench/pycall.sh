# Shared by the bench_<name>.sh scripts that time calls as Python makes them
# (sourced, not run on its own): sets $BUILD (absolute), $PYPY and a
# scratch directory $work removed when the script exits, and stops the
# script with a hint when the build lacks the module or zelk_call_timer.
# Source it after run_kernels (kernels.sh), whose temporary file it also
# removes.

BUILD=$(cd "${BUILD:-build-bench}" && pwd)
PYPY=${PYPY:-pypy3}
pycall_dir=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$BUILD/zelk_call_timer" ] || ! ls "$BUILD"/python/_native*.so >/dev/null 2>&1; then
  echo "$(basename "$0" .sh): build $BUILD with -DZELK_BENCH=ON first (make bench does)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "${csv:-}"' EXIT
trap 'exit 130' INT TERM  # so that the exit trap cleans up after a stop too

# run_python <arguments...>: runs the Python program on standard input under
# PyPy with the module and bench/pycall.py importable; sys.argv[1:] is the
# build directory, then the arguments.
run_python() {
  PYTHONPATH="$BUILD/python:$pycall_dir" "$PYPY" - "$BUILD" "$@"
}
