#!/bin/sh
# The converge_file command as benchmarks and people use it: one JSON object
# with the keys they read, exit 0 clean or not, 2 for a file it cannot read.
# Usage: converge_file.sh <path of the converge_file binary>
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

printf 'import os\n\ndef f():\n    return 1\n' >"$dir/base"
printf 'import os\nimport sys\n\ndef f():\n    return 1\n' >"$dir/left"
printf 'import os\nimport json\n\ndef f():\n    return 1\n' >"$dir/right"
printf 'import os\n\ndef f():\n    return 2\n' >"$dir/left2"
printf 'import os\n\ndef f():\n    return 3\n' >"$dir/right2"

"$tool" "$dir/base" "$dir/left" "$dir/right" m.py >"$dir/clean.json"
"$tool" "$dir/base" "$dir/left2" "$dir/right2" m.py >"$dir/conflict.json"
printf 'caf\351\n' >"$dir/latin1"
# An input it cannot take: exit 2, and the message names which one and its file.
refused() {
  status=0
  "$tool" "$1" "$2" "$3" m.py >/dev/null 2>"$dir/err" || status=$?
  [ "$status" -eq 2 ] || { echo "$4 input $5: exit $status, expected 2"; exit 1; }
  grep -q "^converge_file: $4 file $5: " "$dir/err" || { echo "message: $(cat "$dir/err")"; exit 1; }
}
refused "$dir/base" "$dir/missing" "$dir/right" LEFT "$dir/missing"
refused "$dir/base" "$dir/left" "$dir/latin1" RIGHT "$dir/latin1"
refused "$dir/latin1" "$dir/left" "$dir/right" BASE "$dir/latin1"

python3 - "$dir" <<'PY'
import json, sys
d = sys.argv[1]
clean = json.load(open(d + "/clean.json"))
assert clean["clean"] is True, clean
assert clean["merged"] == "import os\nimport sys\nimport json\n\ndef f():\n    return 1\n", clean
assert clean["escalations"] == [], clean
[res] = clean["resolutions"]
assert (res["phase"], res["pattern"], res["confidence"]) == (3, "import_accumulation", 0.95), res
assert (res["line_start"], res["line_end"]) == (2, 3), res
assert clean["traceability"] == "Pass", clean

conflict = json.load(open(d + "/conflict.json"))
assert conflict["clean"] is False and conflict["merged"] is None, conflict
[esc] = conflict["escalations"]
assert esc["reason"] == "NoPatternMatch", esc
# Both sides' lines stand where the region is: lines 4 and 5.
assert (esc["line_start"], esc["line_end"]) == (4, 5), esc
assert conflict["resolutions"] == [] and conflict["traceability"] is None, conflict
PY
