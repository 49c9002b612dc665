#!/bin/sh
# The converge_file command as benchmarks and people use it: one JSON object
# with the keys they read, exit 0 clean or not, 2 for a file it cannot read,
# 1 for wrong usage; its options choose the road, the sides' trust and an
# absent base.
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
# The import case by the other roads: the line merge alone, and the pipeline
# capped by an untrusted side, where the region resolver joins the imports.
"$tool" --road line-merge "$dir/base" "$dir/left" "$dir/right" m.py >"$dir/line.json"
"$tool" --left-trust untrusted --right-trust full "$dir/base" "$dir/left" "$dir/right" m.py >"$dir/untrusted.json"

# Each side adds a definition of b in another place: the line merge joins
# them, and the clean gate refuses the name bound twice on either road.
printf 'def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n' >"$dir/tbase"
printf 'def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef m():\n    return 13\n\n\ndef z():\n    return 26\n' \
  >"$dir/tleft"
printf 'def a():\n    return 1\n\n\ndef m():\n    return 13\n\n\ndef b():\n    return 3\n\n\ndef z():\n    return 26\n' \
  >"$dir/tright"
"$tool" "$dir/tbase" "$dir/tleft" "$dir/tright" m.py >"$dir/twice.json"
"$tool" --road line-merge "$dir/tbase" "$dir/tleft" "$dir/tright" m.py >"$dir/twice-line.json"
# With no base, two different files are a conflict, two equal ones the file.
"$tool" --no-base "$dir/tleft" "$dir/tright" m.py >"$dir/apart.json"
"$tool" --no-base "$dir/tleft" "$dir/tleft" m.py >"$dir/alike.json"

# Wrong usage: exit 1.
for args in "--road merge" "--left-trust high" "--no-base $dir/base $dir/left $dir/right" "--right-trust"; do
  status=0
  # shellcheck disable=SC2086
  "$tool" $args m.py >/dev/null 2>&1 || status=$?
  [ "$status" -eq 1 ] || { echo "usage $args: exit $status, expected 1"; exit 1; }
done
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
assert (clean["road"], conflict["road"]) == ("pipeline", "pipeline")

line = json.load(open(d + "/line.json"))
assert (line["road"], line["clean"], line["merged"], line["traceability"]) == ("line-merge", False, None, None), line
[esc] = line["escalations"]
assert (esc["line_start"], esc["line_end"], esc["base_start"]) == (2, 3, 2), esc
assert (esc["reason"], esc["conflict_type"]) == ("LineConflict", None), esc

untrusted = json.load(open(d + "/untrusted.json"))
assert untrusted["clean"] is True and untrusted["escalations"] == [], untrusted
[res] = untrusted["resolutions"]
assert (res["phase"], res["pattern"]) == (None, "import-accumulation"), res

texts = {name: open(d + "/" + name).read() for name in ("tbase", "tleft", "tright")}
for name in ("twice", "twice-line"):
    twice = json.load(open(d + "/" + name + ".json"))
    assert twice["clean"] is False and twice["merged"] is None, twice
    [esc] = twice["escalations"]
    assert (esc["reason"], esc["conflict_type"], esc["base_start"]) == ("VerificationFailed", "BothModified", None), esc
    assert "'b'" in esc["recommended_action"], esc
    assert (esc["line_start"], esc["line_end"]) == (1, 18), esc

apart = json.load(open(d + "/apart.json"))
assert apart["clean"] is False and apart["merged"] is None, apart
[esc] = apart["escalations"]
assert (esc["reason"], esc["conflict_type"], esc["base_start"]) == ("NoPatternMatch", "BothInserted", None), esc
alike = json.load(open(d + "/alike.json"))
assert (alike["clean"], alike["merged"], alike["escalations"]) == (True, texts["tleft"], []), alike
PY
