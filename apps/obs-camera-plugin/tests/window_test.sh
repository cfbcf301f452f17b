#!/usr/bin/env bash
# The module in OBS Studio's own window: OBS starts under a virtual X server
# with a throw-away HOME that holds the module and its data (the Debian
# package's files with --package-from, copied into OBS's per-user plug-in
# layout) and a scene collection with a camera source watching hub-sim; the
# test waits for OBS's log to show the module loaded and the source on air,
# quits OBS, and checks that it shut down cleanly and looked up nothing on the
# network. Exits 77 (skipped) when OBS Studio is not installed
# (scripts/setup gui installs it).
#   window_test.sh --module brannovale-camera.so --data DATA_DIR --hub-sim HUB_SIM
#                  [--version X.Y.Z] [--keep DIR]
#   window_test.sh --package-from BUILD_DIR ...   the package cpack makes of that build
set -euo pipefail

module="" data="" package_from="" hub_sim="" version="" keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --module) module="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --package-from) package_from="$(cd "$2" && pwd)"; shift 2 ;;
    --hub-sim) hub_sim="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "window_test: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$hub_sim" ] && { [ -n "$package_from" ] || { [ -n "$module" ] && [ -n "$data" ]; }; } ||
  { echo "window_test: --hub-sim and --module with --data, or --package-from, are needed" >&2; exit 2; }
if ! command -v obs >/dev/null || ! /usr/bin/python3 -c "import Xlib" 2>/dev/null; then
  echo "window_test: OBS Studio is not installed (scripts/setup gui); skipped"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$0" ${module:+--module "$module"} \
    ${data:+--data "$data"} ${package_from:+--package-from "$package_from"} \
    --hub-sim "$hub_sim" ${version:+--version "$version"} ${keep:+--keep "$keep"}
fi
obs_studio="$(cd "$(dirname "$0")/../../.." && pwd)/tools/demo/obs-studio/obs_studio.py"

home="$(mktemp -d /tmp/brannovale-window-XXXXXX)"
hub_pid="" obs_pid=""
cleanup() {
  if [ -n "$obs_pid" ] && kill -0 "$obs_pid" 2>/dev/null; then kill -KILL "$obs_pid" 2>/dev/null || true; fi
  if [ -n "$hub_pid" ]; then kill "$hub_pid" 2>/dev/null || true; wait "$hub_pid" 2>/dev/null || true; fi
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -r "$home/.config/obs-studio/logs" "$home/.config/obs-studio/basic" "$keep/" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

if [ -n "$package_from" ]; then
  (cd "$package_from" && cpack -B "$home/package" >"$home/cpack.log" 2>&1) ||
    { cat "$home/cpack.log" >&2; exit 1; }
  dpkg-deb -x "$home"/package/brannovale-camera_*.deb "$home/package/root"
  module="$home/package/root/usr/lib/x86_64-linux-gnu/obs-plugins/brannovale-camera.so"
  data="$home/package/root/usr/share/obs/obs-plugins/brannovale-camera"
fi

# hub-sim names its address on the first line of its output.
"$hub_sim" --port 0 --camera 'id=cam1,name=Window camera,sound=1' \
  --role 'meet=m,day=d,platform=A,role=main,camera=cam1' >"$home/hub.out" 2>"$home/hub.err" &
hub_pid=$!
for _ in $(seq 1 60); do grep -q "^listening on " "$home/hub.out" && break; sleep 0.5; done
address="$(sed -n '1s/^listening on //p' "$home/hub.out")"
[ -n "$address" ] || { echo "window_test: hub-sim did not start" >&2; cat "$home/hub.err" >&2; exit 1; }

config="$home/.config/obs-studio"
"$obs_studio" home "$home" --module "$module" --data "$data" --canvas 320x180 \
  --source "Platform A main|0,0|{\"hub\": \"http://$address\", \"meet\": \"m\", \"day\": \"d\",
            \"platform\": \"A\", \"role\": \"main\", \"sound\": true}"

HOME="$home" XDG_CONFIG_HOME="$home/.config" obs --multi --disable-updater --disable-missing-files-check >"$home/obs.out" 2>&1 &
obs_pid=$!

log() { cat "$config"/logs/*.txt 2>/dev/null || true; }
wait_for() { # TEXT SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    if log | grep -qF -- "$1"; then return 0; fi
    kill -0 "$obs_pid" 2>/dev/null || break
    sleep 0.5
  done
  log | grep -qF -- "$1"
}

failed=0
loaded="[brannovale-camera] version ${version:-} loaded"
[ -n "$version" ] || loaded="[brannovale-camera] version "
wait_for "$loaded" 60 || { echo "window_test: OBS's log never showed the module loaded" >&2; failed=1; }
wait_for "[brannovale-camera] main: on air" 60 || { echo "window_test: the source never went on air" >&2; failed=1; }

# Closing the main window quits OBS its own way (a signal would end it
# without its shutdown); a clean shutdown ends the log with the leak count.
"$obs_studio" close "OBS " || { echo "window_test: found no OBS window to close" >&2; failed=1; }
for _ in $(seq 1 60); do kill -0 "$obs_pid" 2>/dev/null || break; sleep 0.5; done
wait_for "Number of memory leaks" 1 || { echo "window_test: OBS did not shut down cleanly" >&2; failed=1; }

# Any address but hub-sim's in the log is a look-up beyond this machine.
lookups="$(log | grep -iE 'https?://|curl|remote_text|dns|resolve' | grep -vF "http://$address" || true)"
if [ -n "$lookups" ]; then
  echo "window_test: OBS's log shows network look-ups:" >&2
  echo "$lookups" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "---- OBS's log" >&2; log >&2
  echo "---- OBS's output" >&2; cat "$home/obs.out" >&2
  exit 1
fi
echo "window_test: OBS loaded the module, the source went on air, OBS quit cleanly"
