#!/usr/bin/python3
"""OBS Studio's own window for the window test and scripts/demo --gui.

  obs_studio.py home HOME --module SO --data DIR [--canvas WxH]
                --source 'NAME|X,Y|{settings as JSON}' ...
      writes a throw-away OBS configuration under HOME/.config/obs-studio:
      the module and its data in OBS's per-user plug-in folder, a profile, and
      a scene collection whose one scene shows a Brannovale Camera source for
      each --source at X,Y. A regular file stands where the streaming-services
      plug-in would keep its cache, so that it fetches no service list.
  obs_studio.py close TITLE
      asks the top-level windows whose title starts with TITLE to close, as a
      window manager's close button does (WM_DELETE_WINDOW), so that OBS quits
      its own way where no window manager runs; exits 1 when there is none.
  obs_studio.py screenshot FILE
      saves the X screen ($DISPLAY) as a PNG.
"""
import argparse
import json
import os
import shutil
import struct
import sys
import zlib


def write_home(args):
    config = os.path.join(args.home, ".config", "obs-studio")
    plugin = os.path.join(config, "plugins", "brannovale-camera")
    os.makedirs(os.path.join(plugin, "bin", "64bit"))
    shutil.copy(args.module, os.path.join(plugin, "bin", "64bit", "brannovale-camera.so"))
    shutil.copytree(args.data, os.path.join(plugin, "data"))
    os.makedirs(os.path.join(config, "plugin_config"))
    open(os.path.join(config, "plugin_config", "rtmp-services"), "w").close()

    width, height = (int(n) for n in args.canvas.split("x"))
    with open(os.path.join(config, "global.ini"), "w") as ini:
        ini.write("[General]\nFirstRun=true\nEnableAutoUpdates=false\n\n"
                  "[Basic]\nProfile=Brannovale\nProfileDir=Brannovale\n"
                  "SceneCollection=Brannovale\nSceneCollectionFile=Brannovale\n")
    profile = os.path.join(config, "basic", "profiles", "Brannovale")
    os.makedirs(profile)
    with open(os.path.join(profile, "basic.ini"), "w") as ini:
        ini.write(f"[General]\nName=Brannovale\n\n[Video]\nBaseCX={width}\nBaseCY={height}\n"
                  f"OutputCX={width}\nOutputCY={height}\nFPSType=1\nFPSInt=30\n")

    sources, items = [], []
    for number, text in enumerate(args.source, start=1):
        name, position, settings = text.split("|", 2)
        x, y = (float(n) for n in position.split(","))
        sources.append({"id": "brannovale_camera", "versioned_id": "brannovale_camera",
                        "name": name, "settings": json.loads(settings)})
        items.append({"name": name, "id": number, "visible": True, "pos": {"x": x, "y": y}})
    # A scene's items name sources listed before it.
    sources.append({"id": "scene", "versioned_id": "scene", "name": "Scene",
                    "settings": {"id_counter": len(items), "items": items}})
    scenes = os.path.join(config, "basic", "scenes")
    os.makedirs(scenes)
    with open(os.path.join(scenes, "Brannovale.json"), "w") as collection:
        json.dump({"name": "Brannovale", "current_scene": "Scene",
                   "current_program_scene": "Scene", "scene_order": [{"name": "Scene"}],
                   "sources": sources}, collection, indent=2)
    return 0


def windows(window):
    for child in window.query_tree().children:
        yield child
        yield from windows(child)


def close(args):
    from Xlib import X, display, protocol

    screen = display.Display()
    protocols = screen.intern_atom("WM_PROTOCOLS")
    delete = screen.intern_atom("WM_DELETE_WINDOW")
    asked = 0
    for window in windows(screen.screen().root):
        try:
            name = window.get_wm_name()
            supported = window.get_wm_protocols() or []
        except Exception:  # the window went away meanwhile
            continue
        if isinstance(name, str) and name.startswith(args.title) and delete in supported:
            window.send_event(protocol.event.ClientMessage(
                window=window, client_type=protocols,
                data=(32, [delete, X.CurrentTime, 0, 0, 0])))
            asked += 1
    screen.flush()
    return 0 if asked else 1


def screenshot(args):
    from Xlib import X, display

    root = display.Display().screen().root
    geometry = root.get_geometry()
    width, height = geometry.width, geometry.height
    pixels = root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
    # 24-bit X screens hold 32 bits a pixel, blue first.
    rows = bytearray()
    for y in range(height):
        row = pixels[y * width * 4:(y + 1) * width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(args.file, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        png.write(chunk(b"IEND", b""))
    return 0


def main():
    parser = argparse.ArgumentParser(description="OBS Studio's own window")
    commands = parser.add_subparsers(dest="command", required=True)
    home = commands.add_parser("home")
    home.add_argument("home")
    home.add_argument("--module", required=True)
    home.add_argument("--data", required=True)
    home.add_argument("--canvas", default="640x360")
    home.add_argument("--source", action="append", default=[])
    home.set_defaults(run=write_home)
    closing = commands.add_parser("close")
    closing.add_argument("title")
    closing.set_defaults(run=close)
    shot = commands.add_parser("screenshot")
    shot.add_argument("file")
    shot.set_defaults(run=screenshot)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
