# shellcheck shell=bash
# The steps of a kernel scenario, sourced by tests/kernel/guest.sh (which
# defines fail, say and $app). A scenario's "steps" is a list of objects,
# each with its kind in "step"; every kind K is the function step_K, and a
# file in tests/kernel/steps.d/ may define more (it is sourced after this
# one and can use everything here: arg, app_port, has_state, has_line, the
# workers' functions, $save, $app).
#
# Ports are named as in the world: "DOCK:PORT" with the world's station name
# ("dock2:4"); the workers' own station numbers are read from the program at
# its start (tests/kernel/dock_engine.cpp prints them as the application
# numbers them), never assumed. Times are seconds.
#
#   {"step": "say", "text": "..."}                       a line on the console
#   {"step": "dock", "camera": C, "at": "dock2:4", "mode": "simple|msc"}
#                                                        dock (again); "at" and "mode" optional
#   {"step": "pull", "camera": C}                        take it out (the host lists what is left on
#                                                        it: RUN/C.after-pull.N); C "all": every one
#   {"step": "plug", "camera": C, ...} / {"step": "plug", "station": S}
#                                                        as dock; or connect a station
#   {"step": "unplug", "station": S}                     disconnect a station (and its cameras)
#   {"step": "fault", "camera": C, "name": N, "args": {K: V, ...}}
#   {"step": "clear", "camera": C, "name": N}            one fault, or all without "name"
#   {"step": "sim", "args": "change cam1 camera_id=X"}  any other tesrin-sim request
#   {"step": "wait", "port": P, "state": N | "states": [N, M] | "log": TEXT, "timeout": S, "fresh": true}
#                                                        until the port reaches the state (one of them), or its
#                                                        log line appears (since the workers
#                                                        started; with "fresh" since the step
#                                                        before this one began)
#   {"step": "wait", "folder": "ID/USER", "verified": N}  until N lines are in its manifests
#   {"step": "expect", "port": P, "state": N | "log": TEXT}
#                                                        the port's last state is N, or the line is there
#   {"step": "workers", "method": "move|copy", "policy": "skip|overwrite",
#    "save": "local|vfat|exfat|smb|smbfull"}             (re)start the workers, as the application
#                                                        restarted with other settings; fields not
#                                                        given stay (at first: move, skip, local)
#   {"step": "stop"}                                     end the workers (as closing the window)
#   {"step": "snapshot", "folder": "ID/USER", "as": NAME} /out/NAME.sha256 of that folder now
#   {"step": "server", "action": "stop|start"}           the file server of "smb" (steps.d/smb.sh)
#   {"step": "run", "script": PATH, "args": [...]}      a program of the checkout (PATH relative
#                                                        to it), with SAVE_FOLDER, APP_DIR, DOCKS
#                                                        and OUT set; fails the step unless it exits 0
#
# The workers start before the first step unless that step is "workers".

step_json='{}'
step_name=
# arg KEY [DEFAULT]: the current step's field (objects and lists as JSON).
arg() {
  jq -r --arg k "$1" --arg d "${2-}" 'if has($k) then (.[$k] | if type == "object" or type == "array" then tojson else tostring end) else $d end' <<<"$step_json"
}
sim_request() { echo "@@ sim $*" >&3; }

# --- Ports and stations

# app_port DOCK:PORT: the workers' name for a port of the world's station
# (in $port; fails the step when the workers have no such station).
app_port() {
  local dock=${1%%:*} number
  number=$(awk -v d="$dock" '$1 == d {print $2}' /out/docks 2>/dev/null)
  [ -n "$number" ] || fail "no station $dock among the workers' stations ($(tr '\n' ' ' </out/docks 2>/dev/null))"
  port="$number:${1##*:}"
}

# Reads the stations the workers numbered (their lines since `ports_from`)
# and writes /out/docks: "WORLD-NAME NUMBER" for every station of the world.
read_stations() {
  local name path number
  : >/out/docks
  local world=() n
  while read -r name path; do
    number=$(tail -n +"$ports_from" "$app/ports.txt" | awk -v p="$path" '$1 == "station" && $4 == 1 && $6 == p {print $2; exit}')
    [ -n "$number" ] && echo "$name $number" >>/out/docks
    world+=("${number:--}")
  done < <(jq -r '[.world.hubs[] | select((.kind // "station") == "station" and (.bus // 1) == 1)] |
                  sort_by(.path) | .[] | "\(.name) \(.path | map(tostring) | join("."))"' "$scenario")
  # A station may also be named by its number in the world (bus order), as
  # the simulator numbers them.
  for n in "${!world[@]}"; do
    [ "${world[$n]}" = - ] || echo "$((n + 1)) ${world[$n]}" >>/out/docks
  done
  say "stations: $(tr '\n' ' ' </out/docks)(the world's name, then the workers' number)"
}

# --- The workers

engine=
method=move
policy=skip
save_to=local
save=
ports_from=1
log_from=1
used_destinations=" "
log() { cat "$app"/Log/*.log 2>/dev/null; }

engine_start() {
  mkdir -p "$app"
  [ -x "$app/dock_engine" ] || cp "$BUILD/tests/kernel/dock_engine" "$app/"
  touch "$app/ports.txt" "$app/stderr.txt"
  destination "$save_to" || fail "no save folder on $save_to"
  [[ "$used_destinations" == *" $save_to "* ]] || used_destinations="$used_destinations$save_to "
  ports_from=$(( $(wc -l <"$app/ports.txt") + 1 ))
  log_from=$(( $(log | wc -l) + 1 ))
  say "workers: $method, $policy, saving to $save ($save_to)"
  TESRIN_READBACK_FAULT=${READBACK_FAULT:-} "$app/dock_engine" "$save" "$method" "$policy" \
    >>"$app/ports.txt" 2>>"$app/stderr.txt" &
  engine=$!
  started() { tail -n +"$ports_from" "$app/ports.txt" | grep -q '^stations '; }
  until_true 60 started || fail "the workers did not start"
  tail -n +"$ports_from" "$app/ports.txt" | grep -q '^stations -1' && fail "the workers found no USB"
  read_stations
}

# engine_stop [quietly]: ends the workers as closing the window does.
engine_stop() {
  [ -n "$engine" ] || return 0
  local pid=$engine
  engine=
  kill -TERM "$pid" 2>/dev/null
  if [ "${1:-}" = quietly ]; then
    ( sleep 30; kill -KILL "$pid" 2>/dev/null ) &
    wait "$pid" 2>/dev/null
    return 0
  fi
  wait "$pid" || fail "the workers did not end cleanly"
}

# destination KIND: prepares the save folder on it (once) and sets $save; a
# kind K of steps.d is the function destination_K, its results copied out
# by save_results_K.
destination() {
  case $1 in
    local) mkdir -p /srv/recordings && save=/srv/recordings ;;
    vfat | exfat) save=$(disk_destination "$1") ;;
    *) declare -F "destination_$1" >/dev/null && "destination_$1" ;;
  esac
}

# A virtio disk the host made with that file system (serial save-KIND).
disk_destination() {
  local kind=$1 dir=/mnt/save-$1 dev='' d
  if ! mountpoint -q "$dir"; then
    modprobe virtio_blk
    has_disk() { grep -qx "save-$kind" /sys/block/vd*/serial 2>/dev/null; }
    until_true 30 has_disk
    for d in /sys/block/vd*; do
      [ "$(cat "$d/serial" 2>/dev/null)" = "save-$kind" ] && dev=/dev/$(basename "$d")
    done
    [ -n "$dev" ] || { echo "guest: no disk save-$kind" >&3; return 1; }
    modprobe -a "$kind" nls_cp437 nls_ascii nls_utf8 2>/dev/null
    mkdir -p "$dir"
    mount -t "$kind" "$dev" "$dir" || return 1
    mkdir -p "$dir/save"
  fi
  echo "$dir/save"
}

# check_manifests SAVE: "RC PATH" for every manifest below SAVE, RC that of
# `sha256sum -c --strict` in its folder, on the save folder's own file system.
check_manifests() {
  local manifest
  find "$1" -name '*.sha256' | sort | while read -r manifest; do
    (cd "$(dirname "$manifest")" && sha256sum -c --strict --quiet "$(basename "$manifest")" >/dev/null 2>&1)
    echo "$? ${manifest#"$1"/}"
  done
}

# Copies every save folder used to /out: the local one to /out/recordings,
# the others to /out/saved/KIND (from where their own hook says: the share
# from the server's folder).
save_results() {
  local kind
  for kind in $used_destinations; do
    case $kind in
      local) cp -a /srv/recordings /out/recordings 2>/dev/null ;;
      vfat | exfat)
        mkdir -p /out/saved
        check_manifests "/mnt/save-$kind/save" >"/out/saved/$kind.manifests"
        cp -a "/mnt/save-$kind/save" "/out/saved/$kind" 2>/dev/null ;;
      *) declare -F "save_results_$kind" >/dev/null && "save_results_$kind" ;;
    esac
  done
  cp /out/docks /out/docks.txt 2>/dev/null
  true
}

# --- What the workers say

has_state() { tail -n +"$3" "$app/ports.txt" | grep -q "^\\[$1\\] state \\($2\\)\\( \\|\$\\)"; }
has_line() { log | tail -n +"$3" | grep -qF -- "[$1] $2"; }
last_state() { tail -n +"$ports_from" "$app/ports.txt" | grep "^\[$1\] state" | tail -1 | cut -d' ' -f3; }
manifest_lines() { cat "$save/$1"/*.sha256 2>/dev/null | wc -l; }
has_verified() { [ "$(manifest_lines "$1")" -ge "$2" ]; }

# --- The step kinds

step_say() { say "$(arg text)"; }

step_dock() {
  local camera at mode
  camera=$(arg camera)
  at=$(arg at)
  mode=$(arg mode)
  [ -n "$camera" ] || fail "dock: no camera"
  sim_request plug "$camera" ${at:+"${at%%:*}" "${at##*:}"} ${mode:+"mode=$mode"}
}
step_plug() {
  local station
  station=$(arg station)
  if [ -n "$station" ]; then sim_request plug-hub "$station"; else step_dock; fi
}
step_pull() {
  local camera
  camera=$(arg camera)
  [ -n "$camera" ] || fail "pull: no camera"
  sim_request unplug "$camera"  # "all": every camera docked
}
step_unplug() {
  local station
  station=$(arg station)
  if [ -n "$station" ]; then sim_request unplug-hub "$station"; else step_pull; fi
}
step_fault() {
  local camera name args
  camera=$(arg camera)
  name=$(arg name)
  args=$(jq -r '(.args // {}) | to_entries | map("\(.key)=\(.value)") | join(" ")' <<<"$step_json")
  [ -n "$camera" ] && [ -n "$name" ] || fail "fault: camera and name needed"
  # shellcheck disable=SC2086  # key=value words
  sim_request fault "$camera" "$name" $args
}
step_clear() {
  local name
  name=$(arg name)
  sim_request clear "$(arg camera)" ${name:+"$name"}
}
step_sim() { sim_request "$(arg args)"; }

step_wait() {
  local port state text folder limit from_ports=$ports_from from_log=$log_from
  limit=$(arg timeout 240)
  if [ "$(arg fresh false)" = true ]; then
    from_ports=$before_ports
    from_log=$before_log
  fi
  folder=$(arg folder)
  if [ -n "$folder" ]; then
    local count
    count=$(arg verified 1)
    until_true "$limit" has_verified "$folder" "$count" || fail "not $count recordings of $folder verified in $limit s"
    return 0
  fi
  app_port "$(arg port)"
  state=$(arg state)
  # "states": [N, M]: whichever comes first.
  [ -n "$state" ] || state=$(jq -r '(.states // []) | map(tostring) | join("\\|")' <<<"$step_json")
  text=$(arg log)
  if [ -n "$state" ]; then
    until_true "$limit" has_state "$port" "$state" "$from_ports" || fail "[$port] never reached state $state"
  else
    until_true "$limit" has_line "$port" "$text" "$from_log" || fail "[$port] never logged \"$text\""
  fi
}

step_expect() {
  local port state text
  app_port "$(arg port)"
  state=$(arg state)
  text=$(arg log)
  if [ -n "$state" ]; then
    [ "$(last_state "$port")" = "$state" ] || fail "[$port] is in state $(last_state "$port"), not $state"
  else
    has_line "$port" "$text" "$log_from" || fail "[$port] did not log \"$text\""
  fi
}

step_workers() {
  engine_stop
  method=$(arg method "$method")
  policy=$(arg policy "$policy")
  save_to=$(arg save "$save_to")
  engine_start
}
step_stop() { engine_stop; }

step_snapshot() {
  local folder name
  folder=$(arg folder)
  name=$(arg as)
  (cd "$save/$folder" && find . -type f | sort | xargs -r -d '\n' sha256sum) >"/out/$name.sha256" ||
    fail "no folder $folder to list"
}

step_run() {
  local script
  script=$(arg script)
  local -a args
  mapfile -t args < <(jq -r '(.args // [])[] | tostring' <<<"$step_json")
  [ -f "$SRC/$script" ] || fail "no such script: $script"
  SAVE_FOLDER=$save APP_DIR=$app DOCKS=/out/docks OUT=/out bash "$SRC/$script" "${args[@]}" >&3 2>&1 ||
    fail "$script failed"
}

# run_steps SCENARIO: every step in order; the first that fails ends the run.
run_steps() {
  local count i kind before_ports=1 before_log=1 last_ports=1 last_log=1
  count=$(jq '.steps | length' "$1")
  [ "$(jq -r '.steps[0].step // ""' "$1")" = workers ] || engine_start
  for ((i = 0; i < count; i++)); do
    # Where the port states and the log stood before the step before this
    # one (what a "fresh" wait looks at: after the step that caused it).
    before_ports=$last_ports before_log=$last_log
    last_ports=$(( $(wc -l <"$app/ports.txt") + 1 ))
    last_log=$(( $(log | wc -l) + 1 ))
    step_json=$(jq -c ".steps[$i]" "$1")
    kind=$(jq -r '.step // ""' <<<"$step_json")
    step_name="step $((i + 1)) ($kind)"
    declare -F "step_$kind" >/dev/null || fail "unknown kind of step: $kind"
    [ "$kind" = say ] || say "$step_name: $(jq -c 'del(.step)' <<<"$step_json")"
    "step_$kind"
  done
  step_name=
}
