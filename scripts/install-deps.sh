#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, and only
# those that are missing, so a machine that has them all never touches apt.
set -euo pipefail

# The TOON format's reference encoder, pinned, installed into DIR for the test
# that compares our encoder with it; not a build dependency.
install_toon_reference() {
  local dir=$1 manifest="$1/node_modules/@toon-format/toon/package.json"
  if [[ -f "$manifest" ]] && grep -q '"version": "4.4.0"' "$manifest"; then return 0; fi
  npm install --prefix "$dir" --no-save --no-audit --no-fund --loglevel=error @toon-format/toon@4.4.0
}
if [[ "${1:-}" == "--toon-reference" ]]; then
  install_toon_reference "${2:?usage: install-deps.sh --toon-reference DIR}"
  exit
fi

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libssl-dev librust-blake3-dev libzstd-dev libgit2-dev
  nlohmann-json3-dev libtomlplusplus-dev libyaml-dev libicu-dev libfmt-dev
  pybind11-dev pypy3 pypy3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-pytest python3-pytest-xdist python3-exceptiongroup python3-tomli git
  clang libclang-rt-14-dev
)

# Real source files for the merge benchmark's corpus (bench/make_merge_corpus.py):
# only `make bench` asks for them.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(golang-1.19-src node-typescript librust-syn-dev librust-regex-dev librust-serde-dev)
fi

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
