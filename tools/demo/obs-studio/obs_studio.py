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
  obs_studio.py properties NAME --port P --password-file FILE
      has OBS open the properties view of the source NAME, through OBS's
      WebSocket server, which `home --websocket-port` switches on.
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import shutil
import socket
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
    # OBS's WebSocket server stays off unless asked for, and then takes a
    # random password that only this HOME holds.
    websocket = "[OBSWebSocket]\nFirstLoad=false\nAlertsEnabled=false\nServerEnabled=false\n"
    if args.websocket_port:
        password = secrets.token_hex(16)
        with open(os.path.join(args.home, "websocket-password"), "w") as secret:
            secret.write(password)
        websocket = ("[OBSWebSocket]\nFirstLoad=false\nAlertsEnabled=false\nServerEnabled=true\n"
                     f"ServerPort={args.websocket_port}\nAuthRequired=true\n"
                     f"ServerPassword={password}\n")
    # OBS 31 and later keep the chosen profile and scene collection in
    # user.ini, earlier ones in global.ini: each reads the one it knows.
    chosen = ("[General]\nFirstRun=true\nEnableAutoUpdates=false\n\n"
              "[Basic]\nProfile=Brannovale\nProfileDir=Brannovale\n"
              "SceneCollection=Brannovale\nSceneCollectionFile=Brannovale\n\n")
    with open(os.path.join(config, "global.ini"), "w") as ini:
        ini.write(chosen + websocket)
    with open(os.path.join(config, "user.ini"), "w") as ini:
        ini.write(chosen + websocket)
    profile = os.path.join(config, "basic", "profiles", "Brannovale")
    os.makedirs(profile)
    with open(os.path.join(profile, "basic.ini"), "w") as ini:
        ini.write(f"[General]\nName=Brannovale\n\n[Video]\nBaseCX={width}\nBaseCY={height}\n"
                  f"OutputCX={width}\nOutputCY={height}\nFPSType=1\nFPSInt=30\n")
    # A custom streaming server (none): no service of the streaming-services
    # plug-in is chosen, so it has no server list of a service to fetch.
    with open(os.path.join(profile, "service.json"), "w") as service:
        json.dump({"type": "rtmp_custom", "settings": {"server": "", "key": ""}}, service)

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
    from Xlib import error

    try:
        children = window.query_tree().children
    except error.XError:  # the window went away while the tree was walked
        return
    for child in children:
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
    # The largest window shown on the screen, OBS's main window, or the
    # whole screen when there is none.
    box = root.get_geometry()
    left, top, width, height = 0, 0, box.width, box.height
    largest = 0
    for window in root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            shape = window.get_geometry()
        except Exception:  # the window went away meanwhile
            continue
        if shape.width * shape.height > largest:
            largest = shape.width * shape.height
            left, top = max(shape.x, 0), max(shape.y, 0)
            width = min(shape.width, box.width - left)
            height = min(shape.height, box.height - top)
    pixels = root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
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


class WebSocket:
    """Just enough of a WebSocket client for one OBS request."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(secrets.token_bytes(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            more = self.sock.recv(4096)
            if not more:
                raise OSError("the WebSocket server closed the connection")
            answer += more
        if b" 101 " not in answer.split(b"\r\n")[0]:
            raise OSError("the WebSocket server refused: " + answer.split(b"\r\n")[0].decode())
        self.buffer = answer.split(b"\r\n\r\n", 1)[1]

    def _read(self, count):
        while len(self.buffer) < count:
            more = self.sock.recv(4096)
            if not more:
                raise OSError("the WebSocket server closed the connection")
            self.buffer += more
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        payload = self._read(length)
        return json.loads(payload) if first & 0x0F == 1 else self.receive()

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = secrets.token_bytes(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)


def properties(args):
    with open(args.password_file) as secret:
        password = secret.read().strip()
    connection = WebSocket(args.port)
    hello = connection.receive()["d"]
    identify = {"rpcVersion": 1}
    if "authentication" in hello:
        challenge = hello["authentication"]
        secret = base64.b64encode(hashlib.sha256(
            (password + challenge["salt"]).encode()).digest()).decode()
        identify["authentication"] = base64.b64encode(hashlib.sha256(
            (secret + challenge["challenge"]).encode()).digest()).decode()
    connection.send({"op": 1, "d": identify})
    if connection.receive().get("op") != 2:
        print("obs_studio: OBS's WebSocket server did not accept us", file=sys.stderr)
        return 1
    connection.send({"op": 6, "d": {"requestType": "OpenInputPropertiesDialog",
                                    "requestId": "1", "requestData": {"inputName": args.name}}})
    status = connection.receive()["d"]["requestStatus"]
    if not status.get("result"):
        print(f"obs_studio: OBS did not open the properties view: {status}", file=sys.stderr)
        return 1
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
    home.add_argument("--websocket-port", type=int, default=0)
    home.set_defaults(run=write_home)
    closing = commands.add_parser("close")
    closing.add_argument("title")
    closing.set_defaults(run=close)
    shot = commands.add_parser("screenshot")
    shot.add_argument("file")
    shot.set_defaults(run=screenshot)
    props = commands.add_parser("properties")
    props.add_argument("name")
    props.add_argument("--port", type=int, required=True)
    props.add_argument("--password-file", required=True)
    props.set_defaults(run=properties)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
