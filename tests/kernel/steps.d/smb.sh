# shellcheck shell=bash
# The save folder on a file server (sourced by tests/kernel/guest.sh after
# steps.sh): Samba, from the host's packages, inside the machine on its
# loopback only, and the kernel's own SMB client (cifs) mounting its shares
# as a PC mounts a site's evidence share:
#
#   "share" (/srv/share, room enough)        save "smb":     /mnt/smb/save
#   "full"  (/srv/full, a 6 MB file system)  save "smbfull": /mnt/smbfull/save
#
#   {"step": "server", "action": "stop"}    the server ends (SIGKILL, every smbd)
#   {"step": "server", "action": "start"}   it starts again, on the same shares
#   {"step": "server", "action": "fill", "share": "full"}
#                                           fills the share's file system on the
#                                           server's side, so the client's cached
#                                           writes meet a full disk at their flush
#   {"step": "server", "action": "stats", "as": NAME}
#                                           /out/NAME: the client's counts
#                                           (/proc/fs/cifs/Stats: reads and bytes
#                                           per share), for the read-back check
#
# The client mounts with its default cache=strict: what is written goes to
# the page cache and to the server at a flush, and a read of pages still
# cached is served from memory; the collection's read-back drops a copy's
# cached pages first (POSIX_FADV_DONTNEED after the flush), so that it
# reads what the server has. `soft` makes a request to a server that has
# gone fail after its timeouts instead of waiting for ever.
# The save folders are copied out from the server's own folders
# (/out/saved/smb, /out/saved/smbfull), not through the client, and their
# manifests are checked there.

smb_dir=/run/samba
smb_password=tesrin-share
smbd_pid=

smb_setup() {
  [ -f "$smb_dir/smb.conf" ] && return 0
  ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up
  mkdir -p "$smb_dir"/{lock,state,cache,private,ncalrpc,pid} /srv/share /srv/full
  mountpoint -q /srv/full || mount -t tmpfs -o size=6m tmpfs /srv/full
  cat >"$smb_dir/smb.conf" <<EOF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  server min protocol = SMB3
  pid directory = $smb_dir/pid
  lock directory = $smb_dir/lock
  state directory = $smb_dir/state
  cache directory = $smb_dir/cache
  private dir = $smb_dir/private
  ncalrpc dir = $smb_dir/ncalrpc
  passdb backend = tdbsam:$smb_dir/private/passdb.tdb
  log file = $smb_dir/log.smbd
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = /srv/share
  read only = no
[full]
  path = /srv/full
  read only = no
EOF
  printf '%s\n%s\n' "$smb_password" "$smb_password" | smbpasswd -c "$smb_dir/smb.conf" -s -a root >/dev/null ||
    fail "no Samba user"
}

smb_listening() { grep -q '^ *[0-9]*: [0-9A-F]*:01BD [0-9A-F]*:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
smb_start() {
  smb_setup
  [ -z "$smbd_pid" ] || return 0
  smbd -s "$smb_dir/smb.conf" --foreground --no-process-group >>"$smb_dir/smbd.out" 2>&1 &
  smbd_pid=$!
  until_true 30 smb_listening || fail "smbd does not listen ($(tail -3 "$smb_dir/smbd.out" "$smb_dir/log.smbd" 2>/dev/null))"
}
# Every smbd: the one started here and the ones it forked for its clients.
smb_stop() {
  [ -n "$smbd_pid" ] || return 0
  local pids
  pids="$smbd_pid $(pgrep -P "$smbd_pid" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null
  wait "$smbd_pid" 2>/dev/null
  smbd_pid=
}

# smb_mount SHARE DIR
smb_mount() {
  mountpoint -q "$2" && return 0
  modprobe cifs || fail "no cifs module"
  mkdir -p "$2"
  mount -t cifs "//127.0.0.1/$1" "$2" -o "username=root,password=$smb_password,vers=3.1.1,soft,echo_interval=5" ||
    fail "//127.0.0.1/$1 does not mount"
}

destination_smb() {
  smb_start
  smb_mount share /mnt/smb
  mkdir -p /mnt/smb/save
  save=/mnt/smb/save
}
destination_smbfull() {
  smb_start
  smb_mount full /mnt/smbfull
  mkdir -p /mnt/smbfull/save
  save=/mnt/smbfull/save
}

save_results_smb() { smb_copy_out /srv/share/save smb; }
save_results_smbfull() { smb_copy_out /srv/full/save smbfull; }
smb_copy_out() {
  mkdir -p /out/saved
  check_manifests "$1" >"/out/saved/$2.manifests"
  cp -a "$1" "/out/saved/$2" 2>/dev/null
  cp /proc/fs/cifs/Stats "/out/saved/$2.cifs-stats" 2>/dev/null
  true
}

step_server() {
  case $(arg action) in
    stop) smb_stop ;;
    start) smb_start ;;
    fill)
      local share
      share=/srv/$(arg share full)
      dd if=/dev/zero of="$share/.filler" bs=64k 2>/dev/null
      sync ;;
    stats) cp /proc/fs/cifs/Stats "/out/$(arg as stats)" ;;
    *) fail "server: unknown action $(arg action)" ;;
  esac
}
