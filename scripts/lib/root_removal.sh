# Removing a root that commands ran in (scripts/fresh-root), without ever deleting outside it.
# Source it. A root is known by its real path and by its device and inode, never by a path as
# a string: a TMPDIR that is a symbolic link or holds a space names it otherwise than
# /proc/PID/root and findmnt do.

# Prints ROOT's device and inode, as "DEV:INODE".
root_identity() {
  stat -L -c '%d:%i' -- "$1"
}

# Prints every mount point at or under ROOT (a real path), deepest first, one a line: findmnt
# writes a space, a tab or a backslash in a path as \x20 and the like, which printf undoes.
root_mounts() {
  local root=$1 target
  findmnt -rn -o TARGET | while IFS= read -r target; do
    target=$(printf '%b' "$target")
    case $target in
      "$root" | "$root"/*) printf '%s\n' "$target" ;;
    esac
  done | sort -r
}

# Kills, with SIGKILL, every process whose root is ROOT, until none is left (a dying one may
# have started another); false when some outlive a few rounds.
stop_processes_in() {
  local identity proc found round
  identity=$(root_identity "$1") || return 0
  for round in 1 2 3 4 5; do
    found=0
    for proc in /proc/[0-9]*; do
      [ "$(stat -L -c '%d:%i' -- "$proc/root" 2>/dev/null)" = "$identity" ] || continue
      kill -9 "${proc#/proc/}" 2>/dev/null || true
      found=1
    done
    [ "$found" -eq 0 ] && return 0
    sleep 0.2
  done
  return 1
}

# Unmounts every mount at or under ROOT, deepest first, lazily where one is busy; false when
# any is left.
unmount_all_in() {
  local root=$1 mount
  while IFS= read -r mount; do
    umount -- "$mount" 2>/dev/null || umount -l -- "$mount" 2>/dev/null || true
  done < <(root_mounts "$root")
  [ -z "$(root_mounts "$root")" ]
}

# Stops what runs inside ROOT, unmounts what is mounted there, and only then removes it, never
# crossing into another file system; with KEEP=1 it stays. False, with ROOT left in place and a
# word on standard error, while anything is still mounted there.
remove_root() {
  local root
  root=$(realpath -e -- "$1") || return 0
  stop_processes_in "$root" || echo "scripts/fresh-root: processes in $root outlived SIGKILL" >&2
  if ! unmount_all_in "$root"; then
    echo "scripts/fresh-root: $root still has mounts; left in place" >&2
    return 1
  fi
  if [ "${KEEP:-}" = 1 ]; then
    echo "scripts/fresh-root: the root is kept in $root" >&2
    return 0
  fi
  rm -rf --one-file-system -- "$root"
}

# Runs CMD... in a process group of its own, in the background, and waits for it: a signal to
# the caller (a trap that exits) acts at once, not when the command ends, and stop_step ends the
# whole group. Its status is the command's.
step_pid=""
run_step() {
  setsid "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  return "$status"
}

# Ends the step that runs, and everything it started in its group.
stop_step() {
  [ -n "$step_pid" ] || return 0
  kill -TERM -- "-$step_pid" 2>/dev/null || true
  local tries
  for tries in 1 2 3 4 5; do
    kill -0 -- "-$step_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$step_pid" 2>/dev/null || true
  wait "$step_pid" 2>/dev/null || true
  step_pid=""
}
