#!/usr/bin/python3
"""A test-only INDI hub: one TCP port whose clients see the devices of
several INDI servers as one server, as a Remote Ekos profile needs (it
reaches one host:port, and Ekos wants a camera beside the focuser).

Each client gets its own connection to every upstream server, so that what a
server keeps per client (enableBLOB, for one) stays per client. From the
client, getProperties without a device goes to every upstream, and every
element naming a device goes to the upstream that serves it; everything an
upstream sends goes to the client, one whole element at a time.

With --log, each client's connection, what it sent and where it went, every
element it was given (device and property) and each read of what it sent
(its length and start), so that a test that fails can tell a request never
made from one lost on the way.

Usage: hub.py --port-file FILE --upstream DEVICE=HOST:PORT [--upstream ...] [--log FILE]
"""

import argparse
import datetime
import os
import socket
import sys
import threading

from indi_stream import ElementSplitter, to_bytes


class Log:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1) if path else None
        self._lock = threading.Lock()

    def write(self, line):
        if self._file:
            with self._lock:
                self._file.write(f"{datetime.datetime.utcnow().strftime('%H:%M:%S.%f')[:-3]} {line}\n")


def summary(element):
    named = " ".join(f'{key}="{element.get(key)}"' for key in ("device", "name") if element.get(key) is not None)
    return f"<{element.tag}{' ' + named if named else ''}> {(element.text or '').strip()[:40]}".rstrip()


class Client:
    count = 0

    def __init__(self, connection, upstreams, log):
        Client.count += 1
        self._number = Client.count
        self._log = log
        self._received = {device: 0 for device in upstreams}
        self._connection = connection
        self._write_lock = threading.Lock()
        self._closed = threading.Event()
        self._upstreams = {}
        for device, address in upstreams.items():
            upstream = socket.create_connection(address)
            self._upstreams[device] = (upstream, threading.Lock())
            self._log.write(f"client {self._number}: upstream {device!r} connected from port "
                            f"{upstream.getsockname()[1]}")
            threading.Thread(target=self._pump_upstream, args=(device, upstream), daemon=True).start()
        threading.Thread(target=self._pump_client, daemon=True).start()

    def _send_client(self, element):
        with self._write_lock:
            try:
                self._connection.sendall(to_bytes(element))
            except OSError:
                self.close()

    def _send_upstream(self, device, element):
        upstream, lock = self._upstreams[device]
        with lock:
            try:
                upstream.sendall(to_bytes(element))
            except OSError:
                self.close()

    def _route(self, element):
        self._log.write(f"client {self._number} sent {summary(element)}")
        device = element.get("device")
        if device is None:
            targets = list(self._upstreams)
        elif device in self._upstreams:
            targets = [device]
        else:
            sys.stderr.write(f"hub: no upstream serves device {device!r}; dropped <{element.tag}>\n")
            self._log.write(f"client {self._number}: dropped, no upstream serves {device!r}")
            return
        for target in targets:
            self._send_upstream(target, element)

    def _pump(self, source, on_element, what, on_data=None):
        splitter = ElementSplitter(on_element)
        try:
            while not self._closed.is_set():
                data = source.recv(65536)
                if not data:
                    break
                if on_data:
                    on_data(data)
                splitter.feed(data)
        except Exception as error:  # a broken stream ends this client only
            if not self._closed.is_set():
                sys.stderr.write(f"hub: {what}: {error}\n")
        self.close()

    def _pump_client(self):
        def note_read(data):
            self._log.write(f"client {self._number}: read {len(data)} bytes: {data[:120]!r}")

        self._pump(self._connection, self._route, "client", note_read)

    def _pump_upstream(self, device, upstream):
        def forward(element):
            self._received[device] += 1
            self._send_client(element)
            self._log.write(f"client {self._number} given {summary(element)}")

        self._pump(upstream, forward, f"upstream of {device}")

    def close(self):
        if self._closed.is_set():
            return
        self._closed.set()
        self._log.write(f"client {self._number}: closed; elements from each upstream: {self._received}")
        for upstream, _ in self._upstreams.values():
            try:
                upstream.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        try:
            self._connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def parse_address(text):
    device, _, address = text.rpartition("=")
    host, _, port = address.rpartition(":")
    if not device or not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r}: expected DEVICE=HOST:PORT")
    return device, (host, int(port))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--upstream", type=parse_address, action="append", required=True)
    parser.add_argument("--log")
    options = parser.parse_args()
    log = Log(options.log)
    upstreams = dict(options.upstream)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    with open(options.port_file + ".part", "w") as port_file:
        port_file.write(f"{listener.getsockname()[1]}\n")
    os.rename(options.port_file + ".part", options.port_file)
    while True:
        connection, peer = listener.accept()
        log.write(f"client {Client.count + 1}: connected from port {peer[1]}")
        try:
            Client(connection, upstreams, log)
        except OSError as error:
            sys.stderr.write(f"hub: cannot reach an upstream: {error}\n")
            connection.close()


if __name__ == "__main__":
    main()
