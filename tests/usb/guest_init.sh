#!/bin/sh
# The USB guest's first process: loads the USB drivers, runs the runs that the test driver put
# in /runs.sh, reports each on the console (ttyS1) and ends the guest (QEMU runs with
# -no-reboot, so a reboot ends it). There is no udev:
# devtmpfs makes the device nodes, and sysfs tells which adapter is which.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
  insmod "/modules/$module" || echo "@@fail cannot load $module"
done

# The node of the adapter whose USB serial number is $1, once the driver has made it (10 s).
adapter() {
  tries=0
  while [ $tries -lt 200 ]; do
    for tty in /sys/bus/usb-serial/devices/ttyUSB*; do
      if [ -e "$tty" ] && [ "$(cat "$tty/../../serial" 2>/dev/null)" = "$1" ] &&
         [ -c "/dev/${tty##*/}" ]; then
        echo "/dev/${tty##*/}"
        return 0
      fi
    done
    sleep 0.05
    tries=$((tries + 1))
  done
  return 1
}

# run NAME PORT HOW ARGS...: runs busflash with ARGS, {port} standing for PORT, and reports its
# status, standard output and error. HOW holds "hold" (a process holds the port through the
# run; "hold,alias": through a node of its own made with mknod) and "watch" (the adapter's latency timer is read every 50 ms while busflash runs).
run() {
  name=$1 port=$2 how=$3
  shift 3
  args=""
  for arg in "$@"; do
    args="$args ${arg//\{port\}/$port}"
  done
  timer="/sys/class/tty/${port#/dev/}/device/latency_timer"
  before=$(cat "$timer" 2>/dev/null)
  holder="" watcher=""
  case $how in *hold*)
    node=$port
    case $how in *alias*)
      # A second node of the same device, with an inode of its own: only the device number
      # tells that its holder holds the port.
      node=/dev/alias-${port#/dev/}
      numbers=$(stat -c '%t %T' "$port")
      mknod "$node" c $((0x${numbers% *})) $((0x${numbers#* })) ;;
    esac
    sleep 600 <"$node" &
    holder=$!
    # Until the holder has the port open (2 s at most).
    tries=0
    while [ "$(readlink "/proc/$holder/fd/0")" != "$node" ] && [ $tries -lt 100 ]; do
      sleep 0.02
      tries=$((tries + 1))
    done ;;
  esac
  : >/tmp/timer
  case $how in *watch*)
    (while read -r value <"$timer"; do echo "$value"; sleep 0.05; done >/tmp/timer) &
    watcher=$! ;;
  esac
  read -r start _ </proc/uptime
  # shellcheck disable=SC2086  # the arguments hold no spaces
  busflash $args >/tmp/out 2>/tmp/err
  status=$?
  read -r end _ </proc/uptime
  [ -n "$watcher" ] && kill "$watcher"
  [ -n "$holder" ] && kill "$holder"
  after=$(cat "$timer" 2>/dev/null)
  during=$(sort -u /tmp/timer | tr '\n' ',')
  echo "@@result $name $status $port before=$before after=$after during=$during holder=$holder seconds=$(echo "$end $start" | awk '{print $1 - $2}')"
  base64 /tmp/out | sed "s/^/@@out $name /"
  base64 /tmp/err | sed "s/^/@@err $name /"
  echo "@@end $name"
}

# run_adapter NAME SERIAL HOW ARGS...: run on the adapter with that USB serial number.
run_adapter() {
  name=$1
  if port=$(adapter "$2"); then
    shift 2
    run "$name" "$port" "$@"
  else
    echo "@@fail $name: no ttyUSB device for the adapter $2"
  fi
}

if [ -f /runs.sh ]; then
  . /runs.sh
elif ! grep -qw busflash.shell /proc/cmdline; then
  echo "@@fail no /runs.sh in the initramfs"
fi
echo "@@done"
# Booted by hand with busflash.shell on the kernel's command line: a shell on the console.
if grep -qw busflash.shell /proc/cmdline; then
  setsid cttyhack sh
fi
reboot -f
