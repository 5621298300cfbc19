"""The demo's state on disk (server.py --demo --state-dir FOLDER).

A demo run keeps what its users changed (accounts, sign-in tokens, devices,
groups, shares, orders and order records, activation codes, cloud files) in
FOLDER/STATE_FILE, the bytes of uploaded cloud files in FOLDER/FILES_FOLDER,
so a restarted demo still knows a session a client saved. The file is
rewritten shortly after every answered request and once more at the end, as
a whole (written to a temporary file, then renamed over the old one), with
owner-only permissions. Sign-in tokens are kept by their SHA-256 and
passwords by a salted PBKDF2 hash: the file never holds either in the clear.

What depends on this run (the ports of the API and of the media node's
routes) is not trusted from the file: each load rebinds the devices' and
shares' routes, the cloud files' addresses and the media node's devices to
the ports bound now, and the release the update route announces follows this
run's --demo-update alone (routes_update.py). Without --state-dir nothing is
read or written.
--fresh-demo ignores a saved state and starts from the seeded one.
"""
import asyncio
import hashlib
import json
import os
import re
import secrets
import sys
import tempfile

import demo

STATE_FILE = "demo-state.json"
FILES_FOLDER = "cloud-files"   # the bytes of the cloud files users uploaded (routes_cloud.py)
FORMAT = 1
SAVE_DELAY = 0.2          # seconds: the requests of one moment make one write
PBKDF2_ROUNDS = 100000


def token_key(token):
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def password_hash(password, salt=None):
    salt = salt or secrets.token_hex(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), PBKDF2_ROUNDS).hex()
    return {"salt": salt, "pbkdf2_sha256": digest, "rounds": PBKDF2_ROUNDS}


def password_matches(account, password):
    """Whether `password` is the account's: its plain password in memory, or
    the hash a saved state holds."""
    if not isinstance(password, str):
        return False
    if "password" in account:
        return password == account["password"]
    saved = account.get("password_hash")
    if not isinstance(saved, dict) or not isinstance(saved.get("salt"), str):
        return False
    rounds = int(saved.get("rounds") or PBKDF2_ROUNDS)
    try:
        digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(saved["salt"]), rounds).hex()
    except ValueError:
        return False
    return secrets.compare_digest(digest, str(saved.get("pbkdf2_sha256", "")))


def secure(data):
    """Hashes the demo's secrets in place: sign-in tokens move to
    "token_hashes" by their SHA-256, plain passwords become salted hashes.
    Sign-in and every token check accept both forms."""
    hashed = data.setdefault("token_hashes", {})
    tokens = data.get("tokens") or {}
    for token, user in tokens.items():
        hashed[token_key(token)] = user
    tokens.clear()
    for account in (data.get("accounts") or {}).values():
        if isinstance(account, dict) and "password" in account:
            account["password_hash"] = password_hash(str(account.pop("password")))


FILE_ADDRESS = re.compile(r"^http://127\.0\.0\.1:\d+/files/")


def rebind(state):
    """Points the loaded data at this run's ports and registers its devices
    at the media node."""
    routes = demo.media_routes(state.ports.get("media", []))
    nodes = [{r["name"]: r["address"]} for r in routes]
    data = state.data
    for device in data.get("devices") or []:
        device["nodes"] = nodes
        if routes:
            device["consul_id"] = routes[0]["address"]
    for share in (data.get("shares_sent") or []) + (data.get("shares_received") or []):
        share["nodes"] = nodes
    files_origin = "http://127.0.0.1:%d/files/" % state.ports.get("http", 0)
    for listing in (data.get("cloud_files") or {}).values():
        for entry in listing:
            for key in ("file_path", "app_icon_url"):
                if isinstance(entry.get(key), str):
                    entry[key] = FILE_ADDRESS.sub(files_origin, entry[key])
    node = state.media_node
    if node is not None and node.known_devices is not None:
        for device in data.get("devices") or []:
            if device.get("phone_identify") not in node.known_devices and state.register_media_device:
                state.register_media_device(device)


class DemoStore:
    def __init__(self, folder):
        self.folder = folder
        self.path = os.path.join(folder, STATE_FILE)
        self.pending = None
        self.warned = False

    def load(self, state):
        """Replaces the seeded data with the saved one; False (seeded data
        kept) when there is none or it cannot be read."""
        try:
            with open(self.path, "r", encoding="utf-8") as f:
                saved = json.load(f)
        except FileNotFoundError:
            return False
        except (OSError, ValueError) as e:
            print("stand-in: the saved demo state %s cannot be read (%s); starting from the seeded state"
                  % (self.path, e), file=sys.stderr, flush=True)
            return False
        if not isinstance(saved, dict) or saved.get("format") != FORMAT or not isinstance(saved.get("data"), dict):
            print("stand-in: the saved demo state %s has another format; starting from the seeded state"
                  % self.path, file=sys.stderr, flush=True)
            return False
        state.data.clear()
        state.data.update(saved["data"])
        state.counters.clear()
        state.counters.update(saved.get("counters") or {})
        # Keys a newer stand-in seeds that the saved state lacks.
        for seeder in state.seeders:
            seeder(state)
        rebind(state)
        return True

    def changed(self, state):
        """Saves soon: one write for the requests of one moment."""
        if self.pending is not None:
            return
        loop = asyncio.get_running_loop()
        self.pending = loop.call_later(SAVE_DELAY, self.save_now, state)

    def save_now(self, state):
        if self.pending is not None:
            self.pending.cancel()
            self.pending = None
        try:
            secure(state.data)
            text = json.dumps({"format": FORMAT, "data": state.data, "counters": state.counters},
                              ensure_ascii=False)
            os.makedirs(self.folder, mode=0o700, exist_ok=True)
            fd, temporary = tempfile.mkstemp(prefix=".demo-state-", dir=self.folder)
            try:
                with os.fdopen(fd, "w", encoding="utf-8") as f:
                    f.write(text)
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(temporary, self.path)
            except BaseException:
                os.unlink(temporary)
                raise
        except (OSError, TypeError, ValueError) as e:
            if not self.warned:
                self.warned = True
                print("stand-in: saving the demo state to %s failed: %s" % (self.path, e),
                      file=sys.stderr, flush=True)
