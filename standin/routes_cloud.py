"""Built-in cloud-disk routes of the stand-in (scripted replies win over these).

The storage server is this same HTTP service: "/api/config/5" names it. It
reassembles uploads (whole files and chunks) and keeps what it stored, with
the SHA-256 it checked, under data["cloud_stored"]. Chunk replies can be
delayed or failed per index (data["cloud_chunk_delay"], data["cloud_chunk_fail"]:
a message, or an object sent as the reply's JSON);
data["cloud_chunk_log"] records the order in which chunks arrived and were
answered, and the most chunk requests held at once. data["cloud_validate_hold"],
data["cloud_push_hold"] and data["cloud_merge_hold"] name a gate (released
through the control route) that validation, whole-file uploads or merges
wait at before they answer. "/api/app/cloud/del" waits at the gate
data["cloud_del_hold"] names, refuses the ids in data["cloud_del_refuse"]
(id -> message) and otherwise drops the file from every listing.

The file origin (HTTPS) serves "install/tasks" and a scripted NDJSON stream
(data["install_stream"]: status, content type, a list of writes each after
its delay or the release of its gate ("hold"), and how it ends: "close", or
"stall" with a heartbeat line every "heartbeat" seconds when set). With --demo
and no script the stream is a live service's: a snapshot, then every change of
the demo's tasks and a heartbeat every 5 s, never closing. A demo push (no
data["install_tasks"]) answers one queued task per target and moves them on,
a second per step, to "downloading", then "success" for an APK or
"archived_success" for any other file. "/files/<name>" serves data["files"][name]
(its "b64" or "text", times "repeat", cut or repeated to "size" bytes when
given; for an upload its "stored" file) with or without a Content-Length, or stalls; a file's "delay" (seconds) or
"hold" (a gate) comes before its reply, and its "status" other than 200
answers that status instead of the bytes.

"/api/cloud/get" lists data["cloud_files"][type_path] (a list of file
records); a stored upload joins the list of its suffix, grows
data["cloud_used_storage"] and is served at its record's "/files/" address:
its bytes are kept in the stand-in's stored-files folder (state.files_dir:
the demo's state folder with --state-dir, else a folder of this run) until
the file is deleted. data["cloud_list_delay"] and data["cloud_list_error"], keyed by
type_path, hold a value for every request or a list whose first entry the
next request takes: seconds to wait before answering, and an error message
(null: success). The files are read once the wait is over. With --demo the
account has a few APKs, PNG images and documents whose file_path and icon
URLs name "/files/<name>" on this service. Pictures are listed with
type_file "img", the type their upload names; other files with their suffix.
"""
import asyncio
import base64
import hashlib
import json
import os
import tempfile
import time
import urllib.parse

from aiohttp import web

import chaos
import core

CHUNK_SIZE = 10485760
PICTURE_SUFFIXES = ("png", "jpg", "jpeg", "gif", "webp", "bmp")


def parse_multipart(content_type, body):
    """Returns the parts in order: dicts with name, filename, disposition,
    content_type and data (bytes)."""
    boundary = None
    for piece in content_type.split(";"):
        piece = piece.strip()
        if piece.startswith("boundary="):
            boundary = piece[len("boundary="):].strip('"')
    if not boundary:
        return None
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = {}
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode("latin-1")] = value.strip().decode("utf-8", "replace")
        disposition = headers.get("content-disposition", "")
        part = {"disposition": disposition, "content_type": headers.get("content-type", ""),
                "header_names": list(headers.keys()), "data": data, "name": None, "filename": None}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            if value.startswith('"') and value.endswith('"'):
                value = value[1:-1]
            part[key] = value
        parts.append(part)
    return parts


def describe(parts):
    out = []
    for p in parts:
        entry = {"name": p["name"], "disposition": p["disposition"], "content_type": p["content_type"],
                 "header_names": p["header_names"]}
        if p["filename"] is not None:
            entry["filename"] = p["filename"]
            entry["size"] = len(p["data"])
        else:
            entry["value"] = p["data"].decode("utf-8", "replace")
        out.append(entry)
    return out


def field(parts, name):
    for p in parts:
        if p["name"] == name and p["filename"] is None:
            return p["data"].decode("utf-8", "replace")
    return None


def file_part(parts):
    for p in parts:
        if p["filename"] is not None:
            return p
    return None


def client_gone(request):
    transport = request.transport
    return transport is None or transport.is_closing()


async def hold(request, seconds):
    """Waits up to seconds; False as soon as the client has gone (this
    aiohttp does not cancel handlers when the peer disconnects)."""
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    while loop.time() < end:
        if client_gone(request):
            return False
        await asyncio.sleep(min(0.02, max(0.0, end - loop.time())))
    return not client_gone(request)


# One PNG per demo picture, its colour naming it: the photos are 960 x 640
# (lighter towards the top, so the preview has a picture to show and zoom),
# the app icons 2 x 2.
DEMO_PHOTO_SIZE = (960, 640)
DEMO_PICTURES = {"demo-sunrise.png": ((0xF0, 0x90, 0x30), DEMO_PHOTO_SIZE),
                 "demo-lake.png": ((0x30, 0x80, 0xD0), DEMO_PHOTO_SIZE),
                 "demo-forest.png": ((0x30, 0xA0, 0x50), DEMO_PHOTO_SIZE),
                 "demo-game-icon.png": ((0x60, 0x40, 0xC0), (2, 2)),
                 "demo-notes-icon.png": ((0xE0, 0xC0, 0x20), (2, 2))}


def png(rgb, size=(2, 2)):
    """An RGB PNG of size (width, height): rgb in its lower half, fading
    towards white above (two rows or fewer are rgb alone)."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    width, height = size

    def row(y):
        light = max(0.0, 0.5 - y / max(1, height - 1)) if height > 2 else 0.0
        return bytes(round(c + (255 - c) * light) for c in rgb)
    rows = b"".join(b"\x00" + row(y) * width for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def demo_files(origin):
    """The demo account's cloud files per type_path, and what "/files/" serves:
    as many bytes as the listing says each file has."""
    def url(name):
        return "%s/files/%s" % (origin, name)
    pictures = {name: png(rgb, size) for name, (rgb, size) in DEMO_PICTURES.items()}

    def record(file_id, name, size, kind, created, path=None, icon="", package=""):
        return {"id": file_id, "user_id": 42, "file_name": name, "file_size": size,
                "file_path": url(path or name), "app_icon_url": icon, "type_file": kind,
                "package_name": package, "created_at": created, "updated_at": created}
    listing = {
        "apk": [record(1, "演示游戏.apk", 52428800, "apk", "2024-05-06 09:30:00", icon=url("demo-game-icon.png"),
                       package="com.example.game"),
                record(2, "笔记.apk", 7340032, "apk", "2024-05-02 14:00:00", icon=url("demo-notes-icon.png"),
                       package="com.example.notes")],
        "img": [record(11, "sunrise.png", len(pictures["demo-sunrise.png"]), "img", "2024-05-07 06:12:00",
                       path="demo-sunrise.png"),
                record(12, "lake.png", len(pictures["demo-lake.png"]), "img", "2024-05-03 18:40:00",
                       path="demo-lake.png"),
                record(13, "forest.png", len(pictures["demo-forest.png"]), "img", "2024-04-28 11:05:00",
                       path="demo-forest.png")],
        "doc": [record(21, "说明.pdf", 1048576, "pdf", "2024-05-05 10:00:00"),
                record(22, "资料.zip", 3145728, "zip", "2024-04-30 08:20:00"),
                record(23, "readme.txt", 2048, "txt", "2024-04-20 16:45:00")],
    }
    served = {name: {"b64": base64.b64encode(data).decode("ascii")} for name, data in pictures.items()}
    listed_size = {f["file_name"]: f["file_size"] for files in listing.values() for f in files}
    served["说明.pdf"] = {"text": "%PDF-1.4 demo\n", "size": listed_size["说明.pdf"]}
    served["资料.zip"] = {"text": "PK demo", "size": listed_size["资料.zip"]}
    served["readme.txt"] = {"text": "demo readme\n", "size": listed_size["readme.txt"]}
    served["演示游戏.apk"] = {"text": "PK demo game", "size": listed_size["演示游戏.apk"]}
    served["笔记.apk"] = {"text": "PK demo notes", "size": listed_size["笔记.apk"]}
    return listing, served


def seed(state):
    """Tests start with empty lists; the demo's files name this service (the
    ports are bound before the stand-in seeds)."""
    if state.demo:
        listing, served = demo_files("http://127.0.0.1:%d" % state.ports.get("http", 0))
        state.data.setdefault("cloud_files", listing)
        state.data.setdefault("files", served)
        # The account's use is its files' sizes; uploads and deletes keep it so.
        state.data.setdefault("cloud_used_storage", sum(int(f.get("file_size") or 0)
                                                        for files in state.data["cloud_files"].values()
                                                        for f in files))
    state.data.setdefault("cloud_files", {"apk": [], "img": [], "doc": []})


def per_request(state, key, type_path, default):
    """The setting of key for type_path: a value, or a list whose first
    entry this request takes."""
    setting = (state.data.get(key) or {}).get(type_path, default)
    if isinstance(setting, list):
        return setting.pop(0) if setting else default
    return setting


def register(app, state, scheme):
    spool = tempfile.TemporaryDirectory(prefix="orvane-standin-chunks-")
    blobs = {}          # (hash, index) -> file of an uploaded chunk, until the merge
    holding = {"now": 0}

    def chunk_log():
        if not state.data.get("cloud_chunk_log"):
            state.data["cloud_chunk_log"] = {"events": [], "max_in_flight": 0}
        return state.data["cloud_chunk_log"]

    def log(event):
        chunk_log()["events"].append(event)

    def listed(key):
        if not state.data.get(key):
            state.data[key] = []
        return state.data[key]

    def spooled(path):
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def files_folder():
        folder = state.files_dir or os.path.join(spool.name, "stored")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        return folder

    def store(name, pieces, expected_hash, via):
        """Keeps what was uploaded: its bytes in the stored-files folder
        (written piece by piece; pieces are bytes or chunk files) and its
        size and SHA-256 in data["cloud_stored"]. Only a file whose digest
        is the one announced is listed and served."""
        folder = files_folder()
        digest, size = hashlib.sha256(), 0
        fd, temporary = tempfile.mkstemp(prefix=".upload-", dir=folder)
        try:
            with os.fdopen(fd, "wb") as out:
                for piece in pieces:
                    if isinstance(piece, str):
                        piece = spooled(piece)
                    digest.update(piece)
                    size += len(piece)
                    out.write(piece)
        except BaseException:
            os.unlink(temporary)
            raise
        digest = digest.hexdigest()
        listed("cloud_stored").append({"name": name, "size": size, "sha256": digest,
                       "hash_ok": digest == expected_hash, "via": via})
        if digest != expected_hash:
            os.unlink(temporary)
            return False
        list_stored(name, size, digest, temporary)
        return True

    def list_stored(name, size, digest, temporary):
        """A stored file joins the listing of its suffix, newest first, is
        served at the address the listing gives, and counts against the
        quota."""
        name = os.path.basename((name or "").replace("\\", "/")) or "file"
        suffix = os.path.splitext(name)[1].lower().lstrip(".")
        kind = "apk" if suffix == "apk" else "img" if suffix in PICTURE_SUFFIXES else "doc"
        if not isinstance(state.data.get("cloud_files"), dict):
            state.data["cloud_files"] = {}
        files = state.data["cloud_files"].setdefault(kind, [])
        known = [f.get("id", 0) for listing in state.data["cloud_files"].values() for f in listing]
        file_id = max(known + [1000, int(state.counters.get("cloud_file", 0))]) + 1
        state.counters["cloud_file"] = file_id
        served = "%d-%s" % (file_id, name)
        kept = "%d-%s" % (file_id, digest)
        os.replace(temporary, os.path.join(files_folder(), kept))
        if not isinstance(state.data.get("files"), dict):
            state.data["files"] = {}
        state.data["files"][served] = {"stored": kept}
        now = time.strftime("%Y-%m-%d %H:%M:%S")
        files.insert(0, {"id": file_id, "user_id": 42, "file_name": name, "file_size": size,
                         "file_path": "http://127.0.0.1:%d/files/%s" % (state.ports.get("http", 0), urllib.parse.quote(served)),
                         "app_icon_url": "", "type_file": "img" if kind == "img" else suffix, "hash_file": digest, "package_name": "",
                         "created_at": now, "updated_at": now})
        state.data["cloud_used_storage"] = int(state.data.get("cloud_used_storage") or 0) + size

    def forget_stored(entry):
        """Drops what "/files/" served for a deleted file, bytes and all."""
        path = entry.get("file_path")
        if not isinstance(path, str) or "/files/" not in path:
            return
        served = urllib.parse.unquote(path.rsplit("/files/", 1)[1])
        spec = (state.data.get("files") or {}).get(served)
        if not isinstance(spec, dict) or "stored" not in spec:
            return
        del state.data["files"][served]
        try:
            os.remove(os.path.join(files_folder(), os.path.basename(str(spec["stored"]))))
        except OSError:
            pass

    async def gated(key):
        """Waits at the gate that data[key] names, when it names one."""
        name = state.data.get(key)
        if name:
            await core.gate(str(name)).wait()

    async def parts_of(request, record):
        # aiohttp keeps the body it read: this is the same bytes, not a copy.
        parts = parse_multipart(request.headers.get("Content-Type", ""), await request.read())
        record["multipart"] = describe(parts) if parts is not None else None
        return parts

    if scheme == "http":
        @state.route("GET", "/api/config/5")
        async def config(request, state, record):
            server = state.data.get("cloud_server") or "127.0.0.1:%d/" % state.ports["http"]
            info = json.dumps([{"cloud_storage_server": server}])
            return core.envelope(data={"config_info": info})

        @state.route("GET", "/api/cloud/get")
        async def list_files(request, state, record):
            type_path = request.query.get("type_path", "")
            delay = float(per_request(state, "cloud_list_delay", type_path, 0) or 0)
            error = per_request(state, "cloud_list_error", type_path, None)
            if delay and not await hold(request, delay):
                return web.Response(status=499)
            if error is not None:
                return core.envelope(code=500, msg=error)
            files = (state.data.get("cloud_files") or {}).get(type_path)
            if files is None:
                return core.envelope(code=400, msg="未知的文件类型")
            return core.envelope(data=files)

        @state.route("POST", "/api/app/clientUser/validate_file_upload")
        async def validate(request, state, record):
            body = record.get("json") or {}
            listed("cloud_validated").append(body)
            await gated("cloud_validate_hold")
            return core.envelope(msg="校验通过")

        @state.route("PUT", "/api/app/cloud/pushSmallFile")
        async def push_small(request, state, record):
            parts = await parts_of(request, record)
            part = file_part(parts or [])
            if part is None:
                return core.envelope(code=400, msg="缺少文件")
            validated = state.data.get("cloud_validated") or [{}]
            expected = validated[-1].get("hash_file")
            await gated("cloud_push_hold")
            if not store(part["filename"], [part["data"]], expected, "small"):
                return core.envelope(code=500, msg="文件校验不一致")
            return core.envelope(msg="上传成功")

        @state.route("POST", "/api/app/cloud/chunk")
        async def chunk(request, state, record):
            parts = await parts_of(request, record)
            index = int(field(parts or [], "chunkIndex") or -1)
            file_hash = field(parts or [], "fileHash")
            part = file_part(parts or [])
            holding["now"] += 1
            entry = chunk_log()
            entry["max_in_flight"] = max(entry["max_in_flight"], holding["now"])
            log({"chunk": index, "event": "arrived", "size": len(part["data"]) if part else 0})
            try:
                delay = float((state.data.get("cloud_chunk_delay") or {}).get(str(index), 0))
                if delay and not await hold(request, delay):
                    log({"chunk": index, "event": "aborted"})
                    return web.Response(status=499)
                fail = (state.data.get("cloud_chunk_fail") or {}).get(str(index))
                if fail is not None:
                    log({"chunk": index, "event": "failed"})
                    if isinstance(fail, dict):  # the reply's JSON as it is
                        return web.json_response(fail)
                    return core.envelope(code=500, msg=fail)
                path = os.path.join(spool.name, "%s-%d" % (hashlib.sha256(str(file_hash).encode()).hexdigest(), index))
                with open(path, "wb") as f:
                    f.write(part["data"] if part else b"")
                blobs[(file_hash, index)] = path
                log({"chunk": index, "event": "answered"})
                return core.envelope(msg="分片上传成功")
            except asyncio.CancelledError:
                log({"chunk": index, "event": "aborted"})
                raise
            finally:
                holding["now"] -= 1

        @state.route("POST", "/api/app/cloud/merge")
        async def merge(request, state, record):
            parts = await parts_of(request, record)
            file_hash = field(parts or [], "fileHash")
            total = int(field(parts or [], "chunkTotal") or 0)
            log({"event": "merge"})
            await gated("cloud_merge_hold")
            if any((file_hash, i) not in blobs for i in range(total)):
                return core.envelope(code=500, msg="分片不完整")
            pieces = [blobs.pop((file_hash, i)) for i in range(total)]
            if not store(field(parts, "fileName"), pieces, file_hash, "chunks"):
                return core.envelope(code=500, msg="文件校验不一致")
            return core.envelope(msg="合并完成")

        @state.route("POST", "/api/app/cloud/del")
        async def delete(request, state, record):
            parts = await parts_of(request, record)
            file_id = str(field(parts or [], "file_id") or "")
            await gated("cloud_del_hold")
            refused = (state.data.get("cloud_del_refuse") or {}).get(file_id)
            if refused is not None:
                return core.envelope(code=500, msg=refused)
            for files in (state.data.get("cloud_files") or {}).values():
                for f in [f for f in files if str(f.get("id")) == file_id]:
                    files.remove(f)
                    forget_stored(f)
                    used = int(state.data.get("cloud_used_storage") or 0)
                    state.data["cloud_used_storage"] = max(0, used - int(f.get("file_size") or 0))
            return core.envelope(msg="删除成功")

    async def serve_file(request):
        body = await request.read()
        core.remember(state, core.record_of(request, body, scheme))
        kind = chaos.kind_for(state, request.path)
        if kind is not None:
            return await chaos.send(request, kind)
        spec = (state.data.get("files") or {}).get(request.match_info["name"])
        if spec is None:
            return web.Response(status=404, text="no such file")
        if spec.get("delay") and not await hold(request, float(spec["delay"])):
            return web.Response(status=499)
        if spec.get("hold"):
            await core.gate(str(spec["hold"])).wait()
        if int(spec.get("status", 200)) != 200:
            return web.Response(status=int(spec["status"]), text="refused")
        if "stored" in spec:
            # An upload: its bytes as they were stored.
            stored = os.path.join(state.files_dir or os.path.join(spool.name, "stored"),
                                  os.path.basename(str(spec["stored"])))
            if not os.path.isfile(stored):
                return web.Response(status=404, text="no such file")
            return web.FileResponse(stored, headers={"Content-Type": "application/octet-stream"})
        data = base64.b64decode(spec["b64"]) if "b64" in spec else spec.get("text", "").encode("utf-8")
        data = data * int(spec.get("repeat", 1))
        if "size" in spec and data:    # the bytes repeated to exactly this many
            size = int(spec["size"])
            data = (data * (size // len(data) + 1))[:size]
        if spec.get("stall"):
            response = web.StreamResponse(status=200)
            response.content_length = len(data)
            await response.prepare(request)
            await response.write(data[: len(data) // 2])
            await asyncio.sleep(3600)
            return response
        if spec.get("length", True):
            return web.Response(status=200, body=data, content_type="application/octet-stream")
        response = web.StreamResponse(status=200)
        response.enable_chunked_encoding()
        await response.prepare(request)
        for i in range(0, len(data), 256):
            await response.write(data[i:i + 256])
        await response.write_eof()
        return response

    app.router.add_get("/files/{name}", serve_file)

    if scheme == "https":
        demo_tasks = {}     # task id -> the demo's install task as the stream last told it
        listeners = set()   # queues of the demo's open streams

        def publish(task):
            demo_tasks[task["id"]] = dict(task)
            for queue in listeners:
                queue.put_nowait(json.dumps({"type": "task", "task": task}, ensure_ascii=False) + "\n")

        async def advance(tasks, final):
            # One step a second: the devices fetch the file, then install or store it.
            await asyncio.sleep(1)
            for task in tasks:
                task.update(state="downloading", downloaded=task["bytes"] // 2)
                publish(task)
            await asyncio.sleep(1)
            for task in tasks:
                task.update(state=final, downloaded=task["bytes"], install_progress=1)
                publish(task)

        def demo_push(body):
            """One queued task per target device for the named file."""
            body = body if isinstance(body, dict) else {}
            file_id = body.get("file_id")
            targets = body.get("device_id")
            files = [f for kind in (state.data.get("cloud_files") or {}).values() for f in kind]
            cloud_file = next((f for f in files if f.get("id") == file_id), None)
            if cloud_file is None:
                return core.envelope(code=404, msg="文件不存在")
            if not isinstance(targets, list) or not targets or \
                    not all(isinstance(t, int) and t > 0 for t in targets):
                return core.envelope(code=400, msg="请选择设备")
            app_file = cloud_file.get("file_name", "").lower().endswith(".apk")
            now = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()) + ".000Z"
            tasks = [{"id": os.urandom(16).hex(), "phone_id": target, "file_id": file_id,
                      "file_name": cloud_file["file_name"], "state": "queued",
                      "bytes": max(1, int(cloud_file.get("file_size") or 0)), "downloaded": 0,
                      "install_progress": 0, "session_id": 0, "message": "", "created_at": now,
                      "package_name": cloud_file.get("package_name", "") if app_file else ""}
                     for target in targets]
            for task in tasks:
                demo_tasks[task["id"]] = dict(task)
            asyncio.get_running_loop().create_task(
                advance([dict(t) for t in tasks], "success" if app_file else "archived_success"))
            return core.envelope(data=tasks)

        @state.route("POST", "/api/app/install/tasks")
        async def install_tasks(request, state, record):
            if state.demo and "install_tasks" not in state.data:
                return demo_push(record.get("json"))
            return core.envelope(data=(state.data.get("install_tasks") or []))

        async def install_stream(request):
            body = await request.read()
            core.remember(state, core.record_of(request, body, scheme))
            kind = chaos.kind_for(state, request.path)
            if kind is not None:
                return await chaos.send(request, kind)
            spec = (state.data.get("install_stream") or {})
            if not spec and state.demo:
                return await demo_stream(request)
            status = int(spec.get("status", 200))
            if status != 200:
                # A refusal is a plain reply with the writes as its body.
                text = "".join(w.get("text", "") for w in spec.get("writes", []))
                return web.Response(status=status, text=text,
                                    content_type=spec.get("content_type", "application/json"))
            response = web.StreamResponse(status=status)
            response.headers["Content-Type"] = spec.get("content_type", "application/x-ndjson")
            await response.prepare(request)
            try:
                for write in spec.get("writes", []):
                    if write.get("delay"):
                        await asyncio.sleep(float(write["delay"]))
                    if write.get("hold"):
                        await core.gate(str(write["hold"])).wait()
                    await response.write(write["text"].encode("utf-8"))
                end = spec.get("end", "close")
                if end == "stall":
                    beat = float(spec.get("heartbeat") or 0)
                    while await hold(request, beat or 3600):
                        if beat:
                            await response.write(b'{"type":"heartbeat"}\n')
                    state.data["install_stream_closed_by_client"] = True
                    return response
                await asyncio.sleep(0.05)
                request.transport.close()
                await asyncio.sleep(3600)
            except (asyncio.CancelledError, ConnectionResetError):
                state.data["install_stream_closed_by_client"] = True
                raise
            return response

        async def demo_stream(request):
            """A live service: a snapshot of the demo's tasks, then each task
            change as it happens and a heartbeat every 5 s, never closing."""
            queue = asyncio.Queue()
            listeners.add(queue)
            response = web.StreamResponse(status=200)
            response.headers["Content-Type"] = "application/x-ndjson"
            try:
                await response.prepare(request)
                snapshot = {"type": "snapshot", "tasks": list(demo_tasks.values())}
                await response.write((json.dumps(snapshot, ensure_ascii=False) + "\n").encode("utf-8"))
                loop = asyncio.get_running_loop()
                beat = loop.time() + 5
                while not client_gone(request):
                    try:
                        line = await asyncio.wait_for(queue.get(), timeout=0.2)
                        await response.write(line.encode("utf-8"))
                    except asyncio.TimeoutError:
                        pass
                    if loop.time() >= beat:
                        beat = loop.time() + 5
                        await response.write(b'{"type":"heartbeat"}\n')
                state.data["install_stream_closed_by_client"] = True
            except (asyncio.CancelledError, ConnectionResetError):
                state.data["install_stream_closed_by_client"] = True
                raise
            finally:
                listeners.discard(queue)
            return response

        app.router.add_get("/api/app/install/tasks/stream", install_stream)
