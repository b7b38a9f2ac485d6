#!/usr/bin/env bash
# scripts/fresh-root's removal of its root (scripts/lib/root_removal.sh), where a path as a
# string would mislead it: the root made under a TMPDIR that is a symbolic link and holds a
# space, a process still running inside it, and a folder from outside bound into it, as a run
# cut short leaves them. The folder must come through whole, the process end, no mount remain
# and the root go. Then a step that a signal interrupts ends at once, with all it started.
# Needs root (it mounts); otherwise it is skipped (77).
# Usage: root_removal_test.sh SOURCE_DIR
set -euo pipefail
[ "$(id -u)" -eq 0 ] || {
  echo "skipped: needs root, to mount into the root"
  exit 77
}
. "$1/scripts/lib/root_removal.sh"

work=$(mktemp -d)
sleeper=""
# Mounts under the test's folder, found without the code under test.
mounts_here() {
  local real target
  real=$(realpath -- "$work")
  findmnt -rn -o TARGET | while IFS= read -r target; do
    target=$(printf '%b' "$target")
    case $target in "$real"/*) printf '%s\n' "$target" ;; esac
  done | sort -r
}
finish() {
  [ -n "$sleeper" ] && kill -9 "$sleeper" 2>/dev/null
  # Whatever the removal left, so that this test never leaves a mount behind.
  while IFS= read -r mount; do umount -l -- "$mount" 2>/dev/null || true; done < <(mounts_here)
  [ -z "$(mounts_here)" ] && rm -rf --one-file-system -- "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir "$work/real tmp"
ln -s "$work/real tmp" "$work/tmp link"
root=$(mktemp -d "$work/tmp link/busflash-root.XXXXXX")  # as fresh-root names it, then made real

outside="$work/outside"
mkdir "$outside"
echo keep >"$outside/canary"
mkdir "$root/bound" "$root/bound again"
mount --bind "$outside" "$root/bound"
mount --bind "$outside" "$root/bound again"  # a space in the mount point, escaped by findmnt

# A program and what it loads, copied in: a process whose root is the root.
for file in /usr/bin/sleep $(ldd /usr/bin/sleep | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$file")"
  cp -L "$file" "$root$file"
done
chroot "$root" /usr/bin/sleep 600 &
sleeper=$!
sleep 0.2
kill -0 "$sleeper" || fail "the process inside the root did not start"

remove_root "$root" || fail "remove_root left the root"
[ "$(cat "$outside/canary" 2>/dev/null)" = keep ] || fail "the folder bound into the root was emptied"
kill -0 "$sleeper" 2>/dev/null && fail "the process inside the root still runs"
wait "$sleeper" 2>/dev/null || true
sleeper=""
[ -z "$(mounts_here)" ] || fail "mounts are left: $(mounts_here)"
[ ! -e "$root" ] || fail "the root is still there"

# A signal during a long step (mmdebstrap, the copy) acts at once, and ends the step's children.
step_script=$(cat <<'STEP'
. "$1/scripts/lib/root_removal.sh"
trap 'stop_step; exit 143' TERM
run_step bash -c 'sleep 600 & echo $! > "$0"; wait' "$2"
STEP
)
bash -c "$step_script" step "$1" "$work/grandchild" &
stepper=$!
for _ in $(seq 50); do [ -s "$work/grandchild" ] && break; sleep 0.1; done
[ -s "$work/grandchild" ] || fail "the step did not start"
started=$(date +%s%N)
kill -TERM "$stepper"
wait "$stepper" && fail "the interrupted step's script ended well" || true
took_ms=$((($(date +%s%N) - started) / 1000000))
[ "$took_ms" -lt 5000 ] || fail "the TERM took $took_ms ms to act"
# Gone, or a zombie that its parent's end left for init to collect.
state=$(ps -o stat= -p "$(cat "$work/grandchild")" || true)
case $state in "" | Z*) ;; *) fail "what the step started still runs ($state)" ;; esac
echo "ok"
