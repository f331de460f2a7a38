#!/usr/bin/python3
"""A test camera served as an INDI device on a TCP port: the basic camera
properties (so that Ekos accepts a profile with it and builds an optical
train), and, with --best-focus, frames: FITS images of a few stars whose size
grows with the focuser's distance from that position. The focuser's position
is read from its own INDI server's stream, as any client would.

Without --best-focus the camera never exposes: an exposure is answered Alert.

Usage: camera.py --port-file FILE [--name NAME] [--log FILE]
                 [--best-focus STEPS --focuser HOST:PORT --focuser-name NAME]
"""

import argparse
import base64
import datetime
import math
import os
import socket
import sys
import threading

from indi_stream import ElementSplitter

WIDTH, HEIGHT, PIXEL_SIZE = 640, 480, 3.8
# Stars at fixed places of the sensor: (x, y, peak above the background).
STARS = [(160, 120, 14000), (470, 150, 9000), (330, 250, 16000), (120, 370, 8000), (520, 380, 11000)]
BACKGROUND = 768  # plus up to 255 of noise
SHARPEST_SIGMA = 1.2
# Beyond this the star overflows Ekos's focus box and its size reads low.
WIDEST_SIGMA = 8.0
STEPS_PER_PIXEL_OF_SIGMA = 150.0


def timestamp():
    return datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%S.%f")[:-5]


def quote(text):
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def fits_card(keyword, value, comment=""):
    if isinstance(value, bool):
        text = f"{'T' if value else 'F':>20}"
    elif isinstance(value, str):
        text = f"'{value:<8}'"
    else:
        text = f"{value:>20}"
    card = f"{keyword:<8}= {text}" + (f" / {comment}" if comment else "")
    return card[:80].ljust(80)


def fits_image(width, height, pixels, cards):
    """pixels: big-endian 16-bit values, row after row."""
    header = [fits_card("SIMPLE", True), fits_card("BITPIX", 16), fits_card("NAXIS", 2),
              fits_card("NAXIS1", width), fits_card("NAXIS2", height)]
    header += [fits_card(keyword, value) for keyword, value in cards]
    header.append("END".ljust(80))
    text = "".join(header).encode("ascii")
    text += b" " * (-len(text) % 2880)
    data = bytes(pixels) + b"\0" * (-len(pixels) % 2880)
    return text + data


class Camera:
    def __init__(self, options):
        self.name = options.name
        self.best_focus = options.best_focus
        self.focuser_name = options.focuser_name
        self.focuser_position = None
        self.log = open(options.log, "a", buffering=1) if options.log else sys.stderr
        self.lock = threading.Lock()
        self.clients = []
        self.connected = False
        self.exposure = 1.0
        self.frame = [0, 0, WIDTH, HEIGHT]
        self.binning = [1, 1]
        self.exposure_timer = None
        self.frames_taken = 0

    # Properties -------------------------------------------------------------
    def head(self, kind, name, state, extra=""):
        return (f'<{kind} device="{quote(self.name)}" name="{name}" state="{state}" '
                f'timestamp="{timestamp()}"{extra}>')

    def numbers(self, kind, name, members, state="Idle", define=False, perm="rw", label=""):
        extra = f' perm="{perm}" label="{label}" group="Main Control" timeout="60"' if define else ""
        body = "".join(
            (f'<defNumber name="{m}" label="{m}" format="%g" min="{lo}" max="{hi}" step="1">{v}</defNumber>'
             if define else f'<oneNumber name="{m}">{v}</oneNumber>')
            for m, v, lo, hi in members)
        return self.head(kind, name, state, extra) + body + f"</{kind}>"

    def switches(self, kind, name, members, rule, state="Idle", define=False, label=""):
        extra = f' perm="rw" rule="{rule}" label="{label}" group="Main Control" timeout="60"' if define else ""
        tag = "defSwitch" if define else "oneSwitch"
        body = "".join(f'<{tag} name="{m}" label="{m}">{"On" if on else "Off"}</{tag}>' for m, on in members)
        return self.head(kind, name, state, extra) + body + f"</{kind}>"

    def exposure_vector(self, kind, state, value):
        return self.numbers(kind, "CCD_EXPOSURE", [("CCD_EXPOSURE_VALUE", value, 0.001, 3600)], state,
                            kind.startswith("def"), label="Expose")

    def frame_vector(self, kind, state="Ok"):
        limits = [WIDTH, HEIGHT, WIDTH, HEIGHT]
        members = [(m, v, 0, hi) for m, v, hi in zip(("X", "Y", "WIDTH", "HEIGHT"), self.frame, limits)]
        return self.numbers(kind, "CCD_FRAME", members, state, kind.startswith("def"), label="Frame")

    def binning_vector(self, kind, state="Ok"):
        members = [("HOR_BIN", self.binning[0], 1, 4), ("VER_BIN", self.binning[1], 1, 4)]
        return self.numbers(kind, "CCD_BINNING", members, state, kind.startswith("def"), label="Binning")

    def connection_vector(self, kind, state):
        return self.switches(kind, "CONNECTION", [("CONNECT", self.connected), ("DISCONNECT", not self.connected)],
                             "OneOfMany", state, kind.startswith("def"), label="Connection")

    def definitions(self):
        info = [("CCD_MAX_X", WIDTH), ("CCD_MAX_Y", HEIGHT), ("CCD_PIXEL_SIZE", PIXEL_SIZE),
                ("CCD_PIXEL_SIZE_X", PIXEL_SIZE), ("CCD_PIXEL_SIZE_Y", PIXEL_SIZE), ("CCD_BITSPERPIXEL", 16)]
        driver = [("DRIVER_NAME", "Test Camera"), ("DRIVER_EXEC", "camera.py"), ("DRIVER_VERSION", "1.0"),
                  ("DRIVER_INTERFACE", "2")]
        yield (self.head("defTextVector", "DRIVER_INFO", "Idle", ' perm="ro" label="Driver Info" group="General Info" timeout="0"')
               + "".join(f'<defText name="{m}" label="{m}">{v}</defText>' for m, v in driver) + "</defTextVector>")
        yield self.connection_vector("defSwitchVector", "Ok" if self.connected else "Idle")
        yield self.exposure_vector("defNumberVector", "Idle", self.exposure)
        yield self.switches("defSwitchVector", "CCD_ABORT_EXPOSURE", [("ABORT", False)], "AtMostOne", define=True,
                            label="Abort")
        yield self.frame_vector("defNumberVector", "Idle")
        yield self.binning_vector("defNumberVector", "Idle")
        yield self.numbers("defNumberVector", "CCD_INFO", [(m, v, 0, 100000) for m, v in info], "Idle", True, "ro",
                           "CCD Information")
        yield self.switches("defSwitchVector", "CCD_FRAME_TYPE", [("FRAME_LIGHT", True), ("FRAME_BIAS", False),
                            ("FRAME_DARK", False), ("FRAME_FLAT", False)], "OneOfMany", define=True, label="Type")
        yield self.switches("defSwitchVector", "UPLOAD_MODE", [("UPLOAD_CLIENT", True), ("UPLOAD_LOCAL", False),
                            ("UPLOAD_BOTH", False)], "OneOfMany", define=True, label="Upload")
        yield (self.head("defBLOBVector", "CCD1", "Idle", ' perm="ro" label="Image" group="Image Info" timeout="60"')
               + '<defBLOB name="CCD1" label="Image"/></defBLOBVector>')

    # Clients ----------------------------------------------------------------
    def send(self, text, blob=False):
        with self.lock:
            clients = list(self.clients)
        for client in clients:
            client.send(text, blob)

    def handle(self, client, element):
        self.log.write(f"client {client.number}: <{element.tag} {element.attrib}> {(element.text or '').strip()}\n")
        device = element.get("device")
        if device is not None and device != self.name:
            return
        tag, name = element.tag, element.get("name")
        if tag == "getProperties":
            for definition in self.definitions():
                if name is None or f'name="{name}"' in definition:
                    client.send(definition, False)
        elif tag == "enableBLOB":
            client.blob_mode = (element.text or "Never").strip()
            self.log.write(f"client {client.number}: enableBLOB {client.blob_mode}\n")
        elif tag == "newSwitchVector" and name == "CONNECTION":
            values = {child.get("name"): (child.text or "").strip() == "On" for child in element}
            self.connected = values.get("CONNECT", self.connected)
            self.send(self.connection_vector("setSwitchVector", "Ok"))
        elif tag == "newNumberVector" and name == "CCD_EXPOSURE":
            self.expose(float((element[0].text or "0").strip()))
        elif tag == "newSwitchVector" and name == "CCD_ABORT_EXPOSURE":
            with self.lock:
                if self.exposure_timer:
                    self.exposure_timer.cancel()
                    self.exposure_timer = None
            self.send(self.exposure_vector("setNumberVector", "Idle", 0))
            self.send(self.switches("setSwitchVector", "CCD_ABORT_EXPOSURE", [("ABORT", False)], "AtMostOne", "Ok"))
        elif tag == "newNumberVector" and name in ("CCD_FRAME", "CCD_BINNING"):
            target = self.frame if name == "CCD_FRAME" else self.binning
            members = ("X", "Y", "WIDTH", "HEIGHT") if name == "CCD_FRAME" else ("HOR_BIN", "VER_BIN")
            for child in element:
                if child.get("name") in members:
                    target[members.index(child.get("name"))] = int(float((child.text or "0").strip()))
            self.log.write(f"{name} {target}\n")
            self.send(self.frame_vector("setNumberVector") if name == "CCD_FRAME" else self.binning_vector(
                "setNumberVector"))
        elif tag == "newSwitchVector" and name in ("CCD_FRAME_TYPE", "UPLOAD_MODE"):
            self.send(self.head("setSwitchVector", name, "Ok") + "</setSwitchVector>")
        elif tag.startswith("new"):
            self.log.write(f"not handled: <{tag} name={name}>\n")

    # Exposures --------------------------------------------------------------
    def expose(self, seconds):
        if self.best_focus is None:
            message = ' message="this test camera takes no frames (started without --best-focus)"'
            self.send(self.exposure_vector("setNumberVector", "Alert", seconds).replace(">", message + ">", 1))
            return
        self.send(self.exposure_vector("setNumberVector", "Busy", seconds))
        # The frame depends on the focuser only; the exposure still takes its
        # time (at most a second), as Ekos expects of a camera.
        with self.lock:
            self.exposure_timer = threading.Timer(min(seconds, 1.0), self.deliver, args=(seconds,))
            self.exposure_timer.start()

    def sigma(self, position):
        return min(SHARPEST_SIGMA + abs(position - self.best_focus) / STEPS_PER_PIXEL_OF_SIGMA, WIDEST_SIGMA)

    def deliver(self, seconds):
        with self.lock:
            self.exposure_timer = None
        position = self.focuser_position
        if position is None:
            message = f' message="the camera has no position of {quote(self.focuser_name)} yet"'
            self.send(self.exposure_vector("setNumberVector", "Alert", 0).replace(">", message + ">", 1))
            return
        x0, y0, width, height = self.frame
        horizontal, vertical = self.binning
        columns, rows = max(width // horizontal, 1), max(height // vertical, 1)
        sigma = self.sigma(position)
        pixels = bytearray(os.urandom(2 * columns * rows))
        pixels[0::2] = bytes([BACKGROUND >> 8]) * (columns * rows)
        for star_x, star_y, peak in STARS:
            # The star in binned pixels of this frame.
            centre_x, centre_y = (star_x - x0) / horizontal, (star_y - y0) / vertical
            reach = 4 * sigma
            first_column, last_column = max(int(centre_x - reach), 0), min(int(centre_x + reach) + 1, columns)
            first_row, last_row = max(int(centre_y - reach), 0), min(int(centre_y + reach) + 1, rows)
            across = [math.exp(-((c + 0.5 - centre_x) * horizontal) ** 2 / (2 * sigma * sigma))
                      for c in range(first_column, last_column)]
            for row in range(first_row, last_row):
                down = peak * math.exp(-((row + 0.5 - centre_y) * vertical) ** 2 / (2 * sigma * sigma))
                for offset, weight in enumerate(across):
                    index = 2 * (row * columns + first_column + offset)
                    value = min(int.from_bytes(pixels[index:index + 2], "big") + int(down * weight), 32767)
                    pixels[index:index + 2] = value.to_bytes(2, "big")
        image = fits_image(columns, rows, pixels, [
            ("EXPTIME", seconds), ("PIXSIZE1", PIXEL_SIZE * horizontal), ("PIXSIZE2", PIXEL_SIZE * vertical),
            ("XBINNING", horizontal), ("YBINNING", vertical), ("FRAME", "Light")])
        encoded = base64.b64encode(image).decode("ascii")
        self.frames_taken += 1
        with self.lock:
            receivers = [client.number for client in self.clients if client.blob_mode != "Never"]
        self.log.write(f"frame {self.frames_taken} position {position} sigma {sigma:.2f} "
                       f"hfr {1.177 * sigma / horizontal:.2f} box {self.frame} to clients {receivers}\n")
        # Only the protocol's attributes: KStars's client library reads a
        # BLOB with an "enclen" attribute only when it arrives in one read;
        # one spread over several reads is never completed, and nothing
        # after it on that connection is read either.
        self.send(self.head("setBLOBVector", "CCD1", "Ok") +
                  f'<oneBLOB name="CCD1" size="{len(image)}" format=".fits">'
                  f"{encoded}</oneBLOB></setBLOBVector>", blob=True)
        self.send(self.exposure_vector("setNumberVector", "Ok", 0))

    # The focuser's position, from its server's stream ---------------------------
    def follow_focuser(self, address):
        connection = socket.create_connection(address)
        connection.sendall(f'<getProperties version="1.7" device="{quote(self.focuser_name)}"/>\n'.encode())

        def on_element(element):
            if (element.tag in ("defNumberVector", "setNumberVector") and element.get("name") == "ABS_FOCUS_POSITION"
                    and element.get("device") == self.focuser_name):
                for child in element:
                    if child.get("name") == "FOCUS_ABSOLUTE_POSITION":
                        self.focuser_position = round(float((child.text or "").strip()))

        splitter = ElementSplitter(on_element)
        while True:
            data = connection.recv(65536)
            if not data:
                self.log.write("the focuser's server closed the connection\n")
                return
            splitter.feed(data)


class Client:
    count = 0

    def __init__(self, camera, connection):
        self.camera = camera
        self.connection = connection
        self.blob_mode = "Never"
        Client.count += 1
        self.number = Client.count
        self.write_lock = threading.Lock()

    def send(self, text, blob):
        # enableBLOB: Never (no BLOBs), Also, or Only (nothing but BLOBs).
        if (blob and self.blob_mode == "Never") or (not blob and self.blob_mode == "Only"):
            return
        with self.write_lock:
            try:
                self.connection.sendall(text.encode() + b"\n")
            except OSError:
                pass

    def run(self):
        splitter = ElementSplitter(lambda element: self.camera.handle(self, element))
        try:
            while True:
                data = self.connection.recv(65536)
                if not data:
                    break
                splitter.feed(data)
        except Exception as error:
            self.camera.log.write(f"client ended: {error}\n")
        self.camera.log.write(f"client {self.number}: gone\n")
        with self.camera.lock:
            self.camera.clients.remove(self)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--name", default="Test Camera")
    parser.add_argument("--log")
    parser.add_argument("--best-focus", type=int)
    parser.add_argument("--focuser")
    parser.add_argument("--focuser-name", default="Kavrel")
    options = parser.parse_args()
    camera = Camera(options)
    if options.best_focus is not None:
        if not options.focuser:
            parser.error("--best-focus needs --focuser HOST:PORT")
        host, _, port = options.focuser.rpartition(":")
        threading.Thread(target=camera.follow_focuser, args=((host, int(port)),), daemon=True).start()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    with open(options.port_file + ".part", "w") as port_file:
        port_file.write(f"{listener.getsockname()[1]}\n")
    os.rename(options.port_file + ".part", options.port_file)
    while True:
        connection, _ = listener.accept()
        client = Client(camera, connection)
        camera.log.write(f"client {client.number}: connected\n")
        with camera.lock:
            camera.clients.append(client)
        threading.Thread(target=client.run, daemon=True).start()


if __name__ == "__main__":
    main()
