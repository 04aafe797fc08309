#!/usr/bin/env bash
# Checks the README's recipe for spreading vindrel-batch over many workers with
# GNU parallel, on this machine: a tree of a few hundred small photos is split
# into NUL-separated shards of --files-from lists, several workers run at once
# over the one tree, one of them is killed (SIGKILL) in the middle of its shard
# and the shard is run again with --skip-existing. Then every photo must be
# saved exactly once (no "_1" copy), every saved file whole, and the merged
# --report files must name every photo.
#
#   tools/parallel-check.sh [VINDREL_BATCH]    default: build/src/vindrel-batch
#
# As root it installs GNU parallel and jq with apt-get when they are missing;
# otherwise it prints the command to run and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
batch=$(realpath "${1:-build/src/vindrel-batch}")
photos=320   # tiny ones, so that the whole check takes a few seconds
shards=8

missing=()
command -v parallel >/dev/null || missing+=(parallel)
command -v jq >/dev/null || missing+=(jq)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "parallel-check needs: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
if [ ! -x "$batch" ]; then
  echo "parallel-check: no $batch; build it first: cmake --build build --target vindrel-batch" >&2
  exit 1
fi

fail() { echo "parallel-check: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
worker=
cleanup() {
  [ -n "$worker" ] && kill -KILL "$worker" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir tree shards reports
printf '[Resize]\nWidthHeight=64\n' >Config.ini

# One small photo, made by the program itself from its icon, copied all over a
# tree whose names hold spaces, quotes and a line break. split makes the
# copies, a folder at a time: a process per photo would take longer than the
# whole check.
"$batch" -q --settings Config.ini --max-side 160 --no-logo --out . "$root/data/icons/vindrel-256.png" >/dev/null
seed=vindrel-256.jpg
folders=8
copies=()
for ((i = 0; i < photos / folders; i++)); do copies+=("$seed"); done
for ((f = 0; f < folders; f++)); do
  folder="tree/year $((f % 4))/it's $f"
  mkdir -p "$folder"
  cat "${copies[@]}" | split -b "$(stat -c %s "$seed")" -a 3 --additional-suffix=.jpg - "$folder/photo "
done
cp "$seed" "tree/two
lines.jpg"
photos=$((folders * (photos / folders) + 1))

# The shards: NUL-separated lists, so that any name survives.
find tree -type f -name '*.jpg' -print0 | split -t '\0' -n "r/$shards" - shards/shard.
victim=shards/shard.aa

run_shard() { # shard report [more options]
  local shard=$1 report=$2
  shift 2
  exec "$batch" -q --settings Config.ini --no-logo --jobs 1 --suffix _web --skip-existing -0 --files-from "$shard" \
    --report "$report" "$@"
}
export -f run_shard
export batch

# One worker to be killed, started by hand so that its process is known, and
# four at a time over the other shards. --jobs 1 keeps each worker to one
# photo at a time, so that it is surely in the middle of its list when killed.
run_shard "$victim" reports/killed.json >/dev/null &
worker=$!
others=(shards/shard.a[b-z])
parallel -j4 --halt now,fail=1 run_shard {} reports/{/}.json ::: "${others[@]}" >/dev/null &
pool=$!
until [ -f reports/killed.json ] && [ "$(wc -l <reports/killed.json)" -ge 2 ]; do sleep 0.01; done
kill -KILL "$worker"
status=0
wait "$worker" 2>/dev/null || status=$?
worker=
[ "$status" -eq 137 ] || fail "the worker to be killed ended by itself (status $status); make the tree larger"
wait "$pool" || fail "a worker of the pool failed"
killedLines=$(wc -l <reports/killed.json)
[ "$killedLines" -lt "$(tr -cd '\0' <"$victim" | wc -c)" ] || fail "the killed worker had finished its shard"

# The killed shard, run again: what it saved is skipped, the rest saved.
parallel -j4 run_shard {} reports/rerun.json ::: "$victim" >/dev/null || fail "the rerun failed"

# Every photo saved once: as many outputs as photos, no "_1" copy.
sources=$(find tree -type f -name '*.jpg' ! -name '*_web*.jpg' -print0 | tr -cd '\0' | wc -c)
outputs=$(find tree -type f -name '*_web.jpg' -print0 | tr -cd '\0' | wc -c)
copies=$(find tree -type f -name '*_web_*.jpg' -print0 | tr -cd '\0' | wc -c)
[ "$sources" -eq "$photos" ] || fail "$sources photos in the tree, expected $photos"
[ "$outputs" -eq "$photos" ] || fail "$outputs outputs for $photos photos"
[ "$copies" -eq 0 ] || fail "$copies '_1' copies"
# No partial file: every output is a whole JPEG, ending with its end marker
# (the last two bytes of all of them, in one go).
ends=$(find tree -type f -name '*_web.jpg' -print0 | xargs -0 tail -qc 2 | od -An -tx1 -v | tr -d ' \n')
[ "$ends" = "$(printf 'ffd9%.0s' $(seq "$photos"))" ] || fail "some output is partial (not ending with FF D9)"

# The merged reports: every photo named, saved once at most, nothing failed.
cat reports/*.json >merged.json
counts=$(jq -r .status merged.json | sort | uniq -c | tr -s ' ' | tr '\n' ';')
named=$(jq -c .source merged.json | sort -u | wc -l)
savedTwice=$(jq -c 'select(.status == "saved") | .source' merged.json | sort | uniq -d | wc -l)
failed=$(jq -c 'select(.status == "failed")' merged.json | wc -l)
[ "$named" -eq "$photos" ] || fail "the merged reports name $named photos of $photos ($counts)"
[ "$savedTwice" -eq 0 ] || fail "$savedTwice photos saved twice"
[ "$failed" -eq 0 ] || fail "$failed photos failed"
# A report line of the rerun for each photo of the killed shard.
[ "$(wc -l <reports/rerun.json)" -eq "$(tr -cd '\0' <"$victim" | wc -c)" ] || fail "the rerun's report is short"

echo "parallel-check: $photos photos in $shards shards, one worker killed after $killedLines reports and" \
  "run again: each photo saved once, no copy, no partial file, reports complete (${counts% ;})"
