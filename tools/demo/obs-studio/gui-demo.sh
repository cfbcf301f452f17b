#!/usr/bin/env bash
# The module in OBS Studio's own window (scripts/demo --gui): hub-sim offers
# two synthetic cameras, the main camera of platform A with sound and its
# replay camera, and OBS Studio opens with a throw-away HOME holding the
# module and a scene with a Brannovale Camera source for each. On a display
# the window stays until it is closed; without one OBS runs inside a virtual
# X server, a screenshot is saved once both sources are on air, and OBS is
# closed. hub-sim stops when OBS quits.
#   gui-demo.sh --module SO --data DIR --hub-sim HUB_SIM [--png FILE]
set -euo pipefail

module="" data="" hub_sim="" png="demo-gui.png" headless=""
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --hub-sim) hub_sim="$2"; shift 2 ;;
    --png) png="$2"; shift 2 ;;
    --headless) headless=1; shift ;;
    *) echo "usage: scripts/demo --gui [--png FILE]" >&2; exit 2 ;;
  esac
done
obs_studio="$(cd "$(dirname "$0")" && pwd)/obs_studio.py"

if [ -z "${DISPLAY:-}" ] && [ -z "$headless" ]; then
  echo "demo: no display; OBS runs in a virtual X server and a screenshot goes to $png"
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$0" --module "$module" --data "$data" \
    --hub-sim "$hub_sim" --png "$png" --headless
fi

home="$(mktemp -d /tmp/brannovale-gui-XXXXXX)"
hub_pid="" obs_pid=""
cleanup() {
  if [ -n "$obs_pid" ] && kill -0 "$obs_pid" 2>/dev/null; then kill "$obs_pid" 2>/dev/null || true; fi
  if [ -n "$hub_pid" ]; then kill "$hub_pid" 2>/dev/null || true; wait "$hub_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

platform='meet=demo,day=day1,platform=A'
"$hub_sim" --port 0 \
  --camera 'id=cam1,name=Main camera,size=640x360,sound=1' \
  --camera 'id=cam2,name=Replay camera,size=640x360' \
  --role "$platform,role=main,camera=cam1" --role "$platform,role=replay,camera=cam2" \
  >"$home/hub.out" 2>"$home/hub.err" &
hub_pid=$!
for _ in $(seq 1 60); do grep -q "^listening on " "$home/hub.out" && break; sleep 0.5; done
address="$(sed -n '1s/^listening on //p' "$home/hub.out")"
[ -n "$address" ] || { echo "demo: hub-sim did not start" >&2; cat "$home/hub.err" >&2; exit 1; }
echo "demo: hub-sim is Orvanta at http://$address with cam1 (sound) and cam2, main and replay camera of platform A"

source_for() { # ROLE SOUND
  echo "{\"hub\": \"http://$address\", \"meet\": \"demo\", \"day\": \"day1\", \"platform\": \"A\", \"role\": \"$1\", \"sound\": $2}"
}
# Without a display the demo opens the main camera's properties view for the
# screenshot, through OBS's WebSocket server on a free port with a password
# of this run.
websocket=()
if [ -n "$headless" ]; then
  port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  websocket=(--websocket-port "$port")
fi
"$obs_studio" home "$home" --module "$module" --data "$data" --canvas 1280x720 "${websocket[@]}" \
  --source "Platform A main|0,0|$(source_for main true)" \
  --source "Platform A replay|640,360|$(source_for replay false)"

echo "demo: starting OBS Studio${headless:+ in the virtual X server}"
HOME="$home" XDG_CONFIG_HOME="$home/.config" obs --multi --disable-updater \
  --disable-missing-files-check >"$home/obs.out" 2>&1 &
obs_pid=$!

if [ -z "$headless" ]; then
  echo "demo: close OBS to stop"
  wait "$obs_pid" || true
  obs_pid=""
  echo "demo: OBS quit; stopping hub-sim"
  exit 0
fi

log() { cat "$home"/.config/obs-studio/logs/*.txt 2>/dev/null || true; }
for _ in $(seq 1 120); do
  if log | grep -qF "[brannovale-camera] main: on air" && log | grep -qF "[brannovale-camera] replay: on air"; then
    break
  fi
  kill -0 "$obs_pid" 2>/dev/null || break
  sleep 0.5
done
log | grep -F "[brannovale-camera]" | sed 's/^/obs: /'
# A few seconds of pictures before the screenshot.
sleep 3
"$obs_studio" properties "Platform A main" --port "$port" --password-file "$home/websocket-password" ||
  echo "demo: the properties view did not open; the screenshot shows the main window"
sleep 2
"$obs_studio" screenshot "$png"
echo "demo: saved $png"
"$obs_studio" close "OBS " || true
for _ in $(seq 1 60); do kill -0 "$obs_pid" 2>/dev/null || break; sleep 0.5; done
obs_pid=""
echo "demo: OBS quit; stopping hub-sim"
