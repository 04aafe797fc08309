#!/usr/bin/env bash
# Runs the README's recipes for vindrel-batch under GNU parallel, as they stand
# there, over SSH on this machine. Its own sshd listens on a free local port
# with keys made for the run; two throwaway accounts with homes of their own
# are the workers node1 and node2 (without root: two logins of the current
# user), so that the photos, the settings and the logo have to travel. node1
# keeps a different Config.ini of its own, node2 has none. One worker's session
# is killed in the middle of its job and step 2 is run again. Then every output
# must be byte for byte that of a local run of the same photos, every photo
# named once in the merged report, and nothing left on the workers. The
# shared-storage line runs over a second copy of the photos that every account
# can write. Everything made is removed at the end, also on failure.
#
#   tools/parallel-check.sh [VINDREL_BATCH]    default: build/src/vindrel-batch
#
# It installs openssh-server, parallel, rsync and jq through tools/deps.sh.
# PARALLEL_CHECK_KEEP=1 keeps the work folder (logs, job log, reports) to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
batch=$(realpath "${1:-build/src/vindrel-batch}")
folders=12  # of 30 photos each, and one more photo
perFolder=30

fail() { echo "parallel-check: FAILED: $*" >&2; exit 1; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
tools/deps.sh fleet
[ -x "$batch" ] || fail "no $batch; build it first: cmake --build build --target vindrel-batch"

work=$(mktemp -d /tmp/vindrel-fleet.XXXXXX)
chmod 755 "$work"
accounts=()
sshdPid=
master=
madeRunDir=
cleanup() {
  set +e
  [ -n "$master" ] && kill "$master" 2>/dev/null && wait "$master" 2>/dev/null
  for node in node1 node2; do [ -f "$ssh/config" ] && ssh -F "$ssh/config" -O exit "$node" 2>/dev/null; done
  [ -n "$sshdPid" ] && kill "$sshdPid" 2>/dev/null
  for account in "${accounts[@]}"; do
    # What is left of the account's sessions, then the account and its home.
    for ((i = 0; i < 50; i++)); do pgrep -u "$account" >/dev/null || break; sleep 0.1; done
    for pid in $(pgrep -u "$account"); do kill -KILL "$pid"; done
    userdel -r "$account" 2>/dev/null || echo "parallel-check: could not remove the account $account" >&2
  done
  [ -n "$madeRunDir" ] && rmdir /run/sshd 2>/dev/null
  [ -n "${PARALLEL_CHECK_KEEP:-}" ] && { echo "parallel-check: kept $work" >&2; return; }
  rm -rf "$work"
}
trap cleanup EXIT

# The programs: vindrel-batch where every account may run it, first in PATH
# here and on the workers (as an installed package would be).
mkdir -p "$work/bin"
install -m 755 "$batch" "$work/bin/vindrel-batch"
export PATH="$work/bin:$PATH"

# The photos: seeds of several formats, orientations and colour spaces from the
# public corpus, copied over a tree whose names hold spaces, quotes, a line
# break and names that repeat in other folders.
corpus=$(realpath "$root/../shared/corpus")
seeds=("$corpus"/exif-orientation/*.jpg "$corpus"/photos/a6-landscape-photo-srgb.jpg
  "$corpus"/photos/a6-portrait-photo-adobergb.jpg "$corpus"/photos/african_elephants_cmyk.jpg
  "$corpus"/photos/ocelot.jpg "$corpus"/photos-other/monkey16.png "$corpus"/photos-other/shira_bird8.bmp)
archive=$work/archive
for ((f = 0; f < folders; f++)); do
  folder="$archive/year $((f % 4))/it's $f"
  mkdir -p "$folder"
  for ((i = 0; i < perFolder; i++)); do
    seed=${seeds[$(((f * perFolder + i) % ${#seeds[@]}))]}
    extension=${seed##*.}
    [ "$i" -lt 2 ] && name="IMG_000$i" || name="photo $i"
    cp "$seed" "$folder/$name.${extension^^}"
  done
done
cp "${seeds[0]}" "$archive/two
lines.jpg"
photos=$((folders * perFolder + 1))

# The settings and the logo, in the folder the recipe runs from, and a copy of
# everything for the local run and for the shared-storage line.
master=
masterHome=$work/master
fleet=$masterHome/fleet
mkdir -p "$fleet"
cp "$corpus/logos/graphicsmagick-gm-125x80t.png" "$fleet/logo.png"
settings() { printf '[Resize]\nWidthHeight=%s\n[Logo]\nFileName=%s\nPosition=2\nZoom=12\nMarginX=8\nMarginY=6\n' "$@"; }
settings 640 logo.png >"$fleet/Config.ini"
cp -a "$archive" "$work/local"
shared=$work/shared
mkdir -p "$shared/fleet"
cp -a "$archive" "$shared/archive"
cp "$fleet/logo.png" "$shared/fleet/logo.png"
settings 640 "$shared/fleet/logo.png" >"$shared/fleet/Config.ini"
chmod -R a+rwX "$shared"

# SSH: a host key and a login key made for this run, a server on a free port
# of the loopback address, and a client configuration naming the workers.
ssh=$work/ssh
mkdir -m 755 "$ssh"
ssh-keygen -q -t ed25519 -N '' -C vindrel-fleet-host -f "$ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -C vindrel-fleet-login -f "$ssh/login_key"
chmod 644 "$ssh/login_key.pub"
# A port nothing listens on (a connection to it is refused).
for port in $(shuf -i 20000-40000 -n 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
if [ "$(id -u)" -eq 0 ]; then
  for n in 1 2; do
    account=vfleet$n-$$
    useradd -m -p '*' -s /bin/bash "$account" # "*": no password, yet not locked for keys
    accounts+=("$account")
    install -d -m 700 -o "$account" -g "$account" "/home/$account/.ssh"
    install -m 600 -o "$account" -g "$account" "$ssh/login_key.pub" "/home/$account/.ssh/authorized_keys"
  done
  workers=("${accounts[@]}")
  keys=.ssh/authorized_keys
  [ -d /run/sshd ] || { mkdir -m 755 /run/sshd && madeRunDir=yes; }
else
  workers=("$(id -un)" "$(id -un)")
  cp "$ssh/login_key.pub" "$ssh/authorized_keys"
  keys=$ssh/authorized_keys
fi
workHome() { getent passwd "${workers[$1]}" | cut -d: -f6; }
# node1's own settings, which the jobs must not read (not in a real home).
ownSettings=
if [ ${#accounts[@]} -gt 0 ]; then
  settings 100 logo.png >"$(workHome 0)/Config.ini" && chown "${workers[0]}:" "$(workHome 0)/Config.ini"
  ownSettings=$(sha256sum <"$(workHome 0)/Config.ini")
fi

cat >"$ssh/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $ssh/host_key
PidFile $ssh/sshd.pid
AuthorizedKeysFile $keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
AllowUsers ${workers[*]}
MaxStartups 200
MaxSessions 200
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
EOF
/usr/sbin/sshd -f "$ssh/sshd_config" -E "$ssh/sshd.log"
for ((i = 0; i < 100; i++)); do [ -s "$ssh/sshd.pid" ] && break; sleep 0.05; done
sshdPid=$(cat "$ssh/sshd.pid")
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$ssh/host_key.pub")" >"$ssh/known_hosts"
cat >"$ssh/config" <<EOF
Host node1 node2
  HostName 127.0.0.1
  Port $port
  ControlMaster auto
  ControlPath $ssh/cm-%r@%h:%p
  ControlPersist 60
  IdentityFile $ssh/login_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
Host node1
  User ${workers[0]}
Host node2
  User ${workers[1]}
EOF
export PARALLEL_SSH="ssh -F $ssh/config"
for node in node1 node2; do
  $PARALLEL_SSH "$node" true || { cat "$ssh/sshd.log" >&2; fail "cannot log in to $node"; }
done

# The README's lines, between its markers, with their continuations joined;
# the archive and the shared folder are this run's.
recipeLines() { # first marker
  sed -n "/^<!-- $1/,/^<!-- end of/p" "$root/README.md" | grep '^    ' | sed 's/^    //' |
    sed -e ':a' -e '/\\$/N; s/\\\n//; ta' |
    sed -e "s|/shared/fleet|$shared/fleet|g" -e "s|/archive|$2|g"
}
step() { # number -> the line after "# number."
  recipeLines 'fleet recipe' "$archive" | awk -v n="$1" 'found { print; exit } $0 ~ "^# " n "\\." { found = 1 }'
}
runLine() { # folder line
  (cd "$1" && HOME=$masterHome bash -euo pipefail -c "$2")
}
runStep() { # number: the lines before step 1 (cd ~/fleet…), then the step
  runLine "$masterHome" "$(recipeLines 'fleet recipe' "$archive" | sed '/^# 1\./,$d')"$'\n'"$(step "$1")"
}
[ "$(recipeLines 'fleet recipe' "$archive" | head -1)" = "cd ~/fleet" ] || fail "the README's recipe does not start with cd ~/fleet"
for n in 1 2 3 4; do [ -n "$(step $n)" ] || fail "the README's recipe has no step $n"; done

# The local run of the same photos, for the bytes and the time.
localList=$work/local.list
(cd "$work/local" && find . -type f -printf "$work/local/%P\\0") >"$localList"
start=$(now)
(cd "$fleet" && vindrel-batch -q --settings Config.ini --suffix _web --report "$work/local.json" -0 --files-from "$localList")
localTime=$(seconds "$start" "$(now)")

# Step 1, and step 2 with one worker's session killed in the middle of a job:
# frozen as soon as it has saved a photo, then killed with its whole session
# (the remote shell, parallel's wrapper and vindrel-batch).
runStep 1
listed=$(tr -cd '\0' <"$fleet/photos.list" | wc -c)
[ "$listed" -eq "$photos" ] || fail "step 1 listed $listed photos of $photos"
start=$(now)
runStep 2 >"$work/step2.log" 2>&1 &
master=$!
victimHome=$(workHome 1)
killedJob=
while [ -z "$killedJob" ] && kill -0 "$master" 2>/dev/null; do
  for pid in $(pgrep -u "${workers[1]}" -x vindrel-batch || true); do
    kill -STOP "$pid" 2>/dev/null || continue
    mapfile -d '' arguments <"/proc/$pid/cmdline" || true
    jobPhotos=()
    for ((a = 0; a < ${#arguments[@]}; a++)); do
      [ "${arguments[$a]}" = --report ] && { report=${arguments[$((a + 1))]}; jobPhotos=("${arguments[@]:$((a + 2))}"); }
    done
    saved=0
    for photo in "${jobPhotos[@]}"; do [ -e "$victimHome/vindrel-jobs/${photo%.*}_web.jpg" ] && saved=$((saved + 1)); done
    if [ "$saved" -ge 1 ] && [ "$saved" -lt "${#jobPhotos[@]}" ]; then
      kill -KILL -- "-$(ps -o pgid= -p "$pid" | tr -d ' ')"
      killedJob=${report//[!0-9]/}
      killedPhotos=${#jobPhotos[@]}
      killedSaved=$saved
      break
    fi
    kill -CONT "$pid"
  done
  sleep 0.01
done
status=0
wait "$master" || status=$?
master=
firstTime=$(seconds "$start" "$(now)")
[ -n "$killedJob" ] || { cat "$work/step2.log" >&2; fail "no job of node2 could be caught in the middle; make the tree larger"; }
[ "$status" -eq 1 ] || { cat "$work/step2.log" >&2; fail "step 2 with one job killed exited $status, not 1"; }
awk -F'\t' -v job="$killedJob" '$1 == job && $7 != 0 { found = 1 } END { exit !found }' "$fleet/jobs.log" ||
  fail "the job log does not show job $killedJob as failed"

# Step 2 again: only the killed job runs.
start=$(now)
runStep 2 >"$work/rerun.log" 2>&1 || { cat "$work/rerun.log" >&2; fail "step 2 run again failed"; }
rerunTime=$(seconds "$start" "$(now)")
jobs=$(awk -F'\t' 'NR > 1 { seen[$1] = 1 } END { print length(seen) }' "$fleet/jobs.log")
reruns=$(awk -F'\t' 'NR > 1 { n[$1]++ } END { for (j in n) if (n[j] > 1) print j }' "$fleet/jobs.log")
[ "$reruns" = "$killedJob" ] || fail "the rerun ran jobs '$reruns', not only the killed job $killedJob"

# Nothing is left on the workers (before step 4, which would hide it), and
# node1's own settings are untouched.
for n in 0 1; do
  home=$(workHome $n)
  [ ! -e "$home/vindrel-jobs" ] || fail "${workers[$n]} keeps $(find "$home/vindrel-jobs" -type f -printf x | wc -c) files in ~/vindrel-jobs"
done
[ -z "$ownSettings" ] || [ "$(sha256sum <"$(workHome 0)/Config.ini")" = "$ownSettings" ] || fail "node1's own Config.ini changed"

# Every output is the local run's, byte for byte; nothing else was written.
compareOutputs() { # tree what
  local tree=$1 outputs=0 photo output
  while IFS= read -r -d '' photo; do
    output=${photo%.*}_web.jpg
    [ -f "$tree/$output" ] || fail "$2: no output for $photo"
    cmp -s "$tree/$output" "$work/local/$output" || fail "$2: $output differs from the local run's"
    outputs=$((outputs + 1))
  done <"$fleet/photos.list"
  [ "$outputs" -eq "$photos" ] || fail "$2: $outputs outputs for $photos photos"
  [ "$(find "$tree" -type f -print0 | tr -cd '\0' | wc -c)" -eq $((2 * photos)) ] || fail "$2: files other than the photos and their outputs"
}
compareOutputs "$archive" "the recipe"

# Step 3: the merged report names every photo exactly once, each saved.
counts=$(runStep 3)
[ "$(echo "$counts" | tr -s ' ')" = " $photos saved" ] || fail "step 3 counted: $counts"
# The report names each photo by its path below the archive, as the list does.
named=$(jq -j '.source + "\u0000"' "$fleet/report.json" | sort -z | uniq -zu | tr -cd '\0' | wc -c)
[ "$named" -eq "$photos" ] || fail "the merged report names $named photos once, of $photos"
cmp -s <(jq -j '.source + "\u0000"' "$fleet/report.json" | sort -z) <(sort -z "$fleet/photos.list") ||
  fail "the merged report does not name the photos as the list does"
runStep 4 || fail "step 4 failed"

# The shared-storage line, over a copy of the photos every account can write.
sharedLine=$(recipeLines 'shared storage' "$shared/archive")
[ -n "$sharedLine" ] || fail "the README has no shared-storage line"
cp "$fleet/photos.list" "$shared/fleet/photos.list"
start=$(now)
runLine "$shared/fleet" "$sharedLine" >"$work/shared.log" 2>&1 || { cat "$work/shared.log" >&2; fail "the shared-storage line failed"; }
sharedTime=$(seconds "$start" "$(now)")
compareOutputs "$shared/archive" "shared storage"
[ "$(cat "$shared/fleet"/report.*.json | jq -r .status | grep -c '^saved$')" -eq "$photos" ] ||
  fail "the shared-storage reports do not say every photo saved"

echo "parallel-check: $photos photos, 2 workers over ssh (2 jobs each, $jobs jobs of 50): ${firstTime} s with one" \
  "job killed + ${rerunTime} s to run it again, against ${localTime} s for a local run of the same photos; the kill" \
  "cost job $killedJob's $killedPhotos photos ($killedSaved saved before it) done again. Shared storage with this" \
  "machine too: ${sharedTime} s. Outputs byte-identical to the local run, each photo once in the merged report," \
  "nothing left on the workers."
