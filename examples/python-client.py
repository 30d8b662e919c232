#!/usr/bin/env python3
"""A KEM Engine client with nothing but the standard library.

    python3 examples/python-client.py get.version "get.angle.marker:Interview"
    python3 examples/python-client.py vitals.subscribe      # then prints pushes until Ctrl+C
    python3 examples/python-client.py timecode.subscribe angle.subscribe   # several kinds at once

A paired device (kem pair NAME prints its pairing URL) connects with --pair, from
another computer, or from another account on this one (kem pair NAME --local). The
pairing URL holds the device's key: it is read from a file only you may read, or
from standard input, never from the command line (which every account on the
computer can see):

    python3 examples/python-client.py --pair ~/.config/kem-device get.version
    kem pair Desk --json | jq -r .url | python3 examples/python-client.py --pair - get.version

The engine and the device each prove that they hold the device's key, and every
message after that is sealed (docs/protocol.md, "Paired devices"). That takes the
cryptography package (pip install cryptography, or Debian's python3-cryptography);
without --pair nothing beyond the standard library is needed.
"""
import base64
import hashlib
import hmac
import os
import re
import secrets
import socket
import struct
import sys
import time
from urllib.parse import urlsplit

TEXT, BINARY, CLOSE, PING, PONG = 0x1, 0x2, 0x8, 0x9, 0xA


# What a frame may hold: before the pairing proofs (the hello and the engine's
# proof are a few dozen bytes) and after them (as much as kem check reads for one
# request). A stand-in that announces more is not the engine.
PROOF_FRAME_LIMIT = 4096
FRAME_LIMIT = 16 << 20


class FrameTooLong(ConnectionError):
    pass


class Deadline:
    """One time limit over several reads: a peer that sends a byte now and then
    cannot stretch it, as it could a timeout per read."""

    def __init__(self, seconds):
        self.end = None if seconds is None else time.monotonic() + seconds

    def arm(self, sock):
        if self.end is None:
            return
        left = self.end - time.monotonic()
        if left <= 0:
            raise socket.timeout("timed out")
        sock.settimeout(left)


def upgrade(host, port, path="/", deadline=None):
    """A WebSocket upgrade to host:port at path, without an Origin, its reply
    read within the deadline (10 s when none is given)."""
    if host == "localhost":
        host = "127.0.0.1"  # where the engine listens; never another address the name may give
    deadline = deadline or Deadline(10)
    sock = socket.create_connection((host, port), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while not reply.endswith(b"\r\n\r\n"):
        deadline.arm(sock)
        byte = sock.recv(1)
        if not byte:
            raise ConnectionError("the engine ended the connection before the upgrade (after a failed proof it "
                                  "refuses the address for a few seconds, and it takes only so many connections "
                                  "at once)")
        reply += byte
        if len(reply) > 8192:
            raise ConnectionError("the upgrade's reply never ended: not KEM Engine")
    if not reply.startswith(b"HTTP/1.1 101"):
        raise ConnectionError(reply.decode(errors="replace").splitlines()[0])
    return sock


def send_frame(sock, opcode, payload):
    mask = os.urandom(4)
    n = len(payload)
    if n < 126:
        length = bytes([0x80 | n])
    elif n < 65536:
        length = bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        length = bytes([0x80 | 127]) + struct.pack(">Q", n)
    sock.sendall(bytes([0x80 | opcode]) + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def receive_frame(sock, limit=FRAME_LIMIT, deadline=None):
    """(opcode, payload) of the next frame; pings are answered on the way. A frame
    longer than limit ends the connection (ConnectionError)."""
    deadline = deadline or Deadline(None)

    def exact(n):
        data = b""
        while len(data) < n:
            deadline.arm(sock)
            chunk = sock.recv(min(n - len(data), 1 << 20))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data
    while True:
        first, second = exact(2)
        n = second & 0x7F
        if n == 126:
            n = struct.unpack(">H", exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", exact(8))[0]
        if n > limit:
            sock.close()
            raise FrameTooLong(f"it announced a frame of {n} bytes, more than this client takes ({limit})")
        opcode, payload = first & 0x0F, exact(n)
        if opcode == PING:
            send_frame(sock, PONG, payload)
            continue
        if opcode == CLOSE:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
            raise ConnectionError(f"closed by the engine ({code} {payload[2:].decode(errors='replace')})".rstrip())
        return opcode, payload


class Plain:
    """A loopback connection: commands and replies as text frames."""

    def __init__(self, host="127.0.0.1", port=7890):
        self.sock = upgrade(host, port)
        self.sock.settimeout(None)

    def send(self, text):
        send_frame(self.sock, TEXT, text.encode())

    def receive(self):
        return receive_frame(self.sock)[1].decode(errors="replace")


# --- a paired device -----------------------------------------------------------------

class PairingRefused(Exception):
    pass


class NotTheEngine(Exception):
    pass


def parse_pairing_url(url):
    """(device, key, host, port) from kem://DEVICE:KEY@HOST:PORT/; ValueError, naming
    nothing of the URL (it holds a key), for anything else."""
    problem = ValueError("not a pairing URL: give it as kem pair printed it, kem://DEVICE:KEY@HOST:PORT/")
    try:
        parts = urlsplit(url)
        port = parts.port
    except ValueError:
        raise problem from None
    device, key_text = parts.username or "", parts.password or ""
    if (parts.scheme != "kem" or not re.fullmatch(r"[A-Za-z0-9-]{1,64}", device)
            or not re.fullmatch(r"[A-Za-z0-9_-]{43}", key_text) or not parts.hostname or port is None):
        raise problem
    key = base64.urlsafe_b64decode(key_text + "=")
    if base64.urlsafe_b64encode(key).decode().rstrip("=") != key_text:
        raise problem  # spare bits set: not a key kem pair wrote
    return device, key, parts.hostname, port


class Paired:
    """A paired device's connection: the engine's hello, this device's proof, the
    engine's proof checked before anything else is sent, then sealed frames
    (AES-256-CTR and HMAC-SHA-256, a sequence number per direction)."""

    TO_ENGINE, TO_DEVICE = 1, 2

    def __init__(self, url, crypto):
        self.crypto = crypto
        device, key, host, port = parse_pairing_url(url)
        # One limit over the upgrade, the hello and both proofs: the engine holds its
        # hello up to 8 s after failed proofs from here; a stand-in that says
        # nothing, or a byte now and then, is given up on.
        deadline = Deadline(20)
        self.sock = upgrade(host, port, "/kem-pair", deadline)
        try:
            opcode, hello = receive_frame(self.sock, PROOF_FRAME_LIMIT, deadline)
        except FrameTooLong as err:
            raise NotTheEngine(str(err)) from None
        except ConnectionError as err:
            raise ConnectionError(f"the engine ended the connection before its hello ({err})") from None
        if opcode != BINARY or len(hello) != 41 or hello[:9] != b"kem-pair\x01":
            self.sock.close()
            raise NotTheEngine("it did not greet as KEM Engine does")
        ident = device.encode()
        body = bytes([len(ident)]) + ident + secrets.token_bytes(32)
        transcript = hello + body
        send_frame(self.sock, BINARY, body + self.mac(key, b"kem-pair 1 device proof", transcript))
        try:
            opcode, proof = receive_frame(self.sock, PROOF_FRAME_LIMIT, deadline)
        except FrameTooLong as err:
            raise NotTheEngine(str(err)) from None
        except ConnectionError:
            raise PairingRefused() from None
        expected = self.mac(key, b"kem-pair 1 engine proof", transcript)
        if opcode != BINARY or not hmac.compare_digest(proof, expected):
            self.sock.close()  # nothing more for whatever this is, not even a close frame
            raise NotTheEngine("it could not prove that it holds this device's key")
        self.sock.settimeout(None)
        self.to_engine = self.derive(key, transcript, b"kem-pair 1 device to engine")
        self.to_device = self.derive(key, transcript, b"kem-pair 1 engine to device")
        self.sent = self.received = 0

    @staticmethod
    def mac(key, *parts):
        return hmac.new(key, b"".join(parts), hashlib.sha256).digest()

    def derive(self, key, transcript, info):
        kdf = self.crypto["HKDF"](algorithm=self.crypto["SHA256"](), length=64, salt=transcript, info=info)
        return kdf.derive(key)

    def ctr(self, keys, sequence, data):
        cipher = self.crypto["Cipher"](self.crypto["algorithms"].AES(keys[:32]),
                                       self.crypto["modes"].CTR(sequence + bytes(8)))
        coder = cipher.encryptor()
        return coder.update(data) + coder.finalize()

    def send(self, text):
        sequence = struct.pack(">Q", self.sent)
        self.sent += 1
        sealed = self.ctr(self.to_engine, sequence, text.encode())
        send_frame(self.sock, BINARY, sealed + self.mac(self.to_engine[32:], bytes([self.TO_ENGINE]), sequence, sealed))

    def receive(self):
        opcode, payload = receive_frame(self.sock)
        sequence = struct.pack(">Q", self.received)
        sealed, tag = payload[:-32], payload[-32:]
        if (opcode != BINARY or len(payload) <= 32
                or not hmac.compare_digest(tag, self.mac(self.to_device[32:], bytes([self.TO_DEVICE]), sequence, sealed))):
            self.sock.close()
            raise ConnectionError("a frame from the engine did not open: the connection was tampered with")
        self.received += 1
        return self.ctr(self.to_device, sequence, sealed).decode(errors="replace")


def load_crypto():
    """The cryptography package's AES and HKDF; None when it is not installed."""
    try:
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        from cryptography.hazmat.primitives.kdf.hkdf import HKDF
    except ImportError:
        return None
    return {"Cipher": Cipher, "algorithms": algorithms, "modes": modes, "HKDF": HKDF, "SHA256": hashes.SHA256}


# --- commands ------------------------------------------------------------------------

SUBSCRIPTIONS = ("vitals.subscribe", "angle.subscribe", "timecode.subscribe", "meters.subscribe")


def run(conn, commands):
    watching = False
    for command in commands:
        conn.send(command)
        if command in SUBSCRIPTIONS:  # no reply; the pushes are printed after the last command
            watching = True
            continue
        conn.sock.settimeout(1.0)
        try:
            while True:  # a command may answer with several messages, or none
                print(conn.receive())
                if command not in ("get.commands",) and not command.startswith("dump.angle:"):
                    break
        except socket.timeout:
            pass
        conn.sock.settimeout(None)
    while watching:
        print(conn.receive(), flush=True)


def read_pairing_url(source):
    """The pairing URL from a file or standard input (-); None, said why, otherwise.

    A URL given on the command line itself is refused: every account on the
    computer can read another's command line (ps), and the URL is the device's key."""
    if source.lower().startswith("kem:"):
        print("python-client: a pairing URL on the command line can be read by every account on this computer "
              "(ps): put it in a file only you may read and give --pair FILE, or pipe it in with --pair -",
              file=sys.stderr)
        return None
    try:
        if source == "-":
            text = sys.stdin.readline()
        else:
            with open(source, encoding="utf-8") as f:
                text = f.readline()
                if os.name == "posix" and os.fstat(f.fileno()).st_mode & 0o077:
                    print(f"python-client: {source} may be read by others: it holds the device's key "
                          "(chmod 600 mends it)", file=sys.stderr)
    except OSError as err:
        print(f"python-client: the pairing URL cannot be read: {err.strerror} ({source})", file=sys.stderr)
        return None
    return text.strip()


def main(argv):
    if os.environ.get("KEM_TOKEN"):
        print("python-client: KEM_TOKEN is not used: KEM Engine accepts no token. A program of another account "
              "pairs instead: kem pair NAME --local prints a pairing URL for --pair.", file=sys.stderr)
    if argv[:1] == ["--pair"]:
        if len(argv) < 2:
            print("usage: python-client.py [--pair FILE|-] [COMMAND ...]  (FILE holds the pairing URL; - reads it "
                  "from standard input)", file=sys.stderr)
            return 2
        url = read_pairing_url(argv[1])
        if url is None:
            return 2
        crypto = load_crypto()
        if crypto is None:
            print("python-client: --pair needs the cryptography package (AES): pip install cryptography, "
                  "or on Debian and Ubuntu: apt install python3-cryptography", file=sys.stderr)
            return 2
        try:
            conn = Paired(url, crypto)
        except ValueError as err:
            print(f"python-client: {err}", file=sys.stderr)
            return 2
        except PairingRefused:
            print("python-client: the engine refused this device's proof: pair again with kem pair "
                  "(the device was unpaired, paired again, or the URL is not the one kem pair printed)", file=sys.stderr)
            return 1
        except NotTheEngine as err:
            print(f"python-client: this is not the engine you paired with: {err}; it was sent nothing after "
                  "this device's proof. Check the address in the pairing URL (kem devices).", file=sys.stderr)
            return 1
        except OSError as err:
            print(f"python-client: no paired connection: {err}. Is KEM Engine on the network there (kem lan on)?",
                  file=sys.stderr)
            return 1
        commands = argv[2:]
    else:
        conn = Plain()
        commands = argv
    run(conn, commands or ["get.version"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
