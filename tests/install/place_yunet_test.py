"""scripts/place_yunet.sh against a model hub of the test's own on 127.0.0.1:
the right file is placed, a file with another checksum and an unreachable
hub leave no model and no partial file, VELMAR_OFFLINE=1 asks nothing of the
hub, and a folder source comes first.

  place_yunet_test.py SCRIPT MODEL
MODEL is the YuNet model file set-up placed (its absence skips the cases
that need the right bytes)."""

import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

FILE = "face_detection_yunet_2023mar.onnx"
PATH = "/opencv/face_detection_yunet/resolve/main/" + FILE
SKIPPED = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Hub:
    """An HTTP server on 127.0.0.1 serving `files` (path: bytes); it keeps
    the paths asked for."""

    def __init__(self, files):
        self.files, self.asked = files, []
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hub.asked.append(self.path)
                body = hub.files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.address = "http://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def place(script, models, hub, folders=(), offline=False):
    env = dict(os.environ)
    env.pop("VELMAR_YUNET_DIR", None)
    env["VELMAR_MODEL_HUB"] = hub
    env["VELMAR_OFFLINE"] = "1" if offline else "0"
    started = time.monotonic()
    run = subprocess.run(["bash", script, models] + list(folders), env=env, capture_output=True, text=True,
                         timeout=60)
    if run.returncode != 0:
        fail("the script failed (%d): %s" % (run.returncode, run.stderr))
    return run.stdout + run.stderr, time.monotonic() - started


def placed(models):
    path = os.path.join(models, FILE)
    return open(path, "rb").read() if os.path.exists(path) else None


def no_leftovers(models, case):
    extra = [n for n in os.listdir(models) if n != FILE]
    if extra:
        fail("%s: left %s in the models folder" % (case, extra))


def main():
    script, model = sys.argv[1], sys.argv[2]
    right = open(model, "rb").read() if os.path.exists(model) else None
    wrong = b"\x08\x07" + b"\0" * 232587  # the size of the model, other bytes

    with tempfile.TemporaryDirectory() as root:
        models = os.path.join(root, "models")
        os.mkdir(models)

        # Another checksum: not placed, said so.
        hub = Hub({PATH: wrong})
        said, _ = place(script, models, hub.address)
        if hub.asked != [PATH]:
            fail("the hub was asked %s, not %s" % (hub.asked, PATH))
        if placed(models) is not None or "not the expected" not in said or "not available" not in said:
            fail("a file of another checksum: placed, or not said: " + said)
        no_leftovers(models, "another checksum")

        # Offline: the hub is not asked.
        hub.asked.clear()
        said, _ = place(script, models, hub.address, offline=True)
        if hub.asked or placed(models) is not None or "offline" not in said:
            fail("offline: asked %s, said %s" % (hub.asked, said))
        hub.close()

        # A hub nobody listens on: a quick end, nothing placed.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed = "http://127.0.0.1:%d" % probe.getsockname()[1]
        said, seconds = place(script, models, closed)
        if placed(models) is not None or "could not be fetched" not in said or seconds > 20:
            fail("an unreachable hub: %.1f s, said %s" % (seconds, said))
        no_leftovers(models, "an unreachable hub")

        if right is None:
            SKIPPED.append("the right file (no model at %s)" % model)
        else:
            # The right file from the hub.
            hub = Hub({PATH: right})
            said, _ = place(script, models, hub.address + "/")
            if placed(models) != right:
                fail("the hub's right file was not placed: " + said)
            # In place: nothing asked again.
            hub.asked.clear()
            place(script, models, hub.address)
            if hub.asked:
                fail("a placed model was fetched again")
            hub.close()

            # A damaged model in place is replaced from a folder, which comes
            # before the hub; a folder with another file is passed over.
            with open(os.path.join(models, FILE), "wb") as f:
                f.write(wrong)
            bad, good = os.path.join(root, "bad"), os.path.join(root, "good")
            for folder, body in ((bad, wrong), (good, right)):
                os.mkdir(folder)
                with open(os.path.join(folder, FILE), "wb") as f:
                    f.write(body)
            with open(os.path.join(good, "LICENSE"), "w") as f:
                f.write("licence\n")
            hub = Hub({PATH: wrong})
            said, _ = place(script, models, hub.address, folders=(bad, good))
            if placed(models) != right or hub.asked:
                fail("the folder source was not taken first: " + said)
            if open(os.path.join(models, "yunet-LICENSE")).read() != "licence\n":
                fail("the folder's licence was not placed beside the model")
            hub.close()

    for what in SKIPPED:
        print("skipped: " + what)
    print("ok")


if __name__ == "__main__":
    main()
