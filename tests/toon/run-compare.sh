#!/usr/bin/env bash
# Compares our TOON encoder with the format's reference encoder on the corpus.
# Usage: run-compare.sh ENCODER REFERENCE_DIR. Exits 77 (skipped) when node or
# the pinned reference package cannot be had on this machine.
set -euo pipefail
encoder=$1
ref_dir=$2
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v node >/dev/null || skip "node is not installed"
command -v npm >/dev/null || skip "npm is not installed"
"$here/../../scripts/install-deps.sh" --toon-reference "$ref_dir" ||
  skip "npm could not install @toon-format/toon@4.4.0 into $ref_dir"
exec node "$here/compare.mjs" "$encoder" "$ref_dir" "$here/corpus"
