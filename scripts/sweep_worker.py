#!/usr/bin/env python3
"""Every sample and reproducer document through kivo-pdf-worker as a person uses it, read back outside.

For each file: open it, read page 1's text, draw it, add a highlight, a note and a text box, fill a text
field, turn page 1, move the last page first and delete a page, undo, redo, Save a Copy and Save; then a
note, SIGKILL, a new worker restoring the checkpoint, Save a Copy and Save again. A second pass walks the
history: edits, two undos, an edit on that branch, undo and redo of it, page moves undone, saves of a
state reached by undo, and a crash after an undo and a redo. Every saved file is read by qpdf --check,
pdfinfo, pdftotext and pdftoppm and opened again by the worker: each page keeps its size and the words it
had (all of them; the edited page may gain some), its turn is the session's, its annotations are the
session's and those it had keep their rectangles, the fields on the pages kept keep their values, the
metadata stays, a file qpdf found sound stays sound, and the worker lists what the session listed.

    scripts/sweep_worker.py                 every file of ../shared/corpus and ../shared/repro
    scripts/sweep_worker.py --sample        the few the test command runs
    scripts/sweep_worker.py FILE...         those files

Exits 0 when every file behaves, 1 when one does not (each failure printed under its file), 77 when
there is nothing to sweep or a reader is missing. A file in KNOWN must fail exactly the checks listed.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import zlib
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SAMPLES = [ROOT.parent / "shared" / "corpus", ROOT.parent / "shared" / "repro"]
READERS = ("qpdf", "pdfinfo", "pdftotext", "pdftoppm")
# No command a person waits on may take longer; the worker's own bounds are shorter.
ANSWER_SECONDS = 90
READER_SECONDS = 90

PASSWORDS = {
    "libreoffice-writer-password.pdf": "openpassword",
    "password-Hello-refused.pdf": "Hello",
    "aes256-password-130-chars.pdf": "qwertyuiopasdfghjklzxcvbnm" * 5,
}

# Files that still fail a check, each with the checks it fails and why. Exact: a listed check that
# passes fails the sweep, so the list shrinks as each is mended.
KNOWN = {
    # A content stream whose /Length ends early: poppler reads on to "endstream" and draws its text,
    # PDFium (whose reading the saves keep) reads to its /Length.
    "undo-reads-other-page-text.pdf": {"words", "drawing"},
}

# Small enough for the test command, and each the kind of file a fault was found in: several pages, a
# form, encryption with a password, pages inheriting from the tree, generation-1 objects, an update's
# shared list, a damaged file.
SAMPLE = [
    "pdflatex-4-pages.pdf",
    "libreoffice-form.pdf",
    "password-Hello-refused.pdf",
    "pages-inherit-from-middle-node.pdf",
    "objects-of-generation-1.pdf",
    "saved-copy-doubles-text-box.pdf",
    "rotation-inherited-from-pages-node.pdf",
    "two-fields-one-name.pdf",
]

EDITS = {"add_highlight", "add_note", "add_content", "add_ink", "fill_form", "rotate_pages",
         "organize_pages", "delete_pages", "undo", "redo"}


class Worker:
    """A worker in stdio mode with its own support folder below `folder`."""

    def __init__(self, binary, folder):
        env = dict(os.environ, KIVO_PDF_SUPPORT_DIR=str(folder / "support"), TMPDIR=str(folder),
                   XDG_RUNTIME_DIR="")
        self.errors = open(folder / "worker.err", "ab")
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, env=env)
        self.count = 0
        self.pending = b""

    def send(self, method, **params):
        self.count += 1
        line = json.dumps({"id": "s%d" % self.count, "method": method, "channel": "cli", "params": params})
        started = time.monotonic()
        try:
            self.process.stdin.write(line.encode() + b"\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            return failure("<ended>", "the worker had ended")
        while True:
            while b"\n" in self.pending:
                reply, self.pending = self.pending.split(b"\n", 1)
                answer = json.loads(reply)
                if answer.get("event") != "progress":
                    return answer
            left = ANSWER_SECONDS - (time.monotonic() - started)
            if left <= 0:
                return failure("<no answer>", "no answer in %d s" % ANSWER_SECONDS)
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 1 << 16)
                if not chunk:
                    return failure("<ended>", "the worker ended with %s" % self.process.poll())
                self.pending += chunk

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.errors.close()

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(20)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.process.kill()
            self.process.wait()
        self.errors.close()


def failure(code, message):
    return {"ok": False, "error": {"code": code, "message": message}}


def run(command):
    try:
        done = subprocess.run(command, capture_output=True, timeout=READER_SECONDS)
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, "", "timed out"


def letters(text):
    """The characters of a page's text but for white space, hyphens and direction marks, which
    pdftotext sets by the layout it finds, and a turned page lays out otherwise."""
    return Counter(c for c in text if not c.isspace() and c != "-" and not "\u200e" <= c <= "\u200f"
                   and not "\u202a" <= c <= "\u202e")


def read_outside(path, password):
    """What poppler and qpdf read of a file, or {"refused": why}."""
    upw = ["-upw", password] if password else []
    status, out, err = run(["pdfinfo"] + upw + [str(path)])
    count = re.search(r"^Pages:\s+(\d+)", out, re.M)
    if status != 0 or not count:
        return {"refused": (out + err).strip()[:160]}
    pages = int(count.group(1))
    metadata = sorted(line for line in out.splitlines()
                      if line.split(":")[0] in ("Title", "Author", "Subject", "Keywords", "Creator"))
    _, out, _ = run(["pdfinfo", "-l", str(pages)] + upw + [str(path)])
    sizes = [(round(float(w)), round(float(h))) for w, h in re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", out, re.M)]
    turns = [int(t) for t in re.findall(r"^Page\s+\d+ rot:\s+(\d+)", out, re.M)]
    _, text, _ = run(["pdftotext", "-q"] + upw + [str(path), "-"])
    words = text.split("\f")[:pages]
    qpw = ["--password=" + password] if password else []
    checked, _, _ = run(["qpdf", "--check"] + qpw + [str(path)])
    _, out, _ = run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", "--json-key=acroform"] + qpw + [str(path)])
    annotations, rectangles, fields = None, None, None
    try:
        parsed = json.loads(out)
        objects = parsed["qpdf"][1]

        def resolve(value):
            held = objects.get("obj:" + value) if isinstance(value, str) else None
            if held is None:
                return value
            return held["stream"]["dict"] if "stream" in held else held.get("value")

        annotations, rectangles = [], []
        for page in parsed["pages"]:
            kinds, rects = Counter(), Counter()
            for listed in resolve(resolve(page["object"]).get("/Annots", [])) or []:
                annotation = resolve(listed)
                if not isinstance(annotation, dict) or resolve(annotation.get("/Subtype")) == "/Popup":
                    continue
                subtype = resolve(annotation.get("/Subtype"))
                kinds[subtype] += 1
                rect = resolve(annotation.get("/Rect"))
                if isinstance(rect, list) and all(isinstance(resolve(x), (int, float)) for x in rect):
                    rects[(subtype, tuple("%.2f" % resolve(x) for x in rect))] += 1
            annotations.append(kinds)
            rectangles.append(rects)
        fields = [(f.get("fullname"), json.dumps(f.get("value")), f.get("pageposfrom1"))
                  for f in parsed.get("acroform", {}).get("fields", [])]
    except (ValueError, KeyError, IndexError, TypeError, AttributeError):
        pass
    return {"pages": pages, "sizes": sizes, "turns": turns, "words": words, "sound": checked == 0,
            "annotations": annotations, "rectangles": rectangles, "fields": fields, "metadata": metadata}


def png_ink(path):
    """The share of a PNG's pixels (8-bit grey, RGB or RGBA, not interlaced) darker than paper."""
    data = Path(path).read_bytes()
    at, chunks, header = 8, [], None
    while at + 8 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[header[9]]
    if header[8] != 8 or header[12] != 0:
        raise ValueError("a PNG of another depth or interlaced")
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    previous, inked = bytearray(stride), 0
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        inked += sum(1 for x in range(0, stride, channels) if min(row[x:x + min(channels, 3)]) < 200
                     and (channels in (1, 3) or row[x + channels - 1] > 128))
        previous = row
    return inked / max(1, width * height)


def pgm_ink(path):
    """The same share for a binary PGM, as pdftoppm -gray writes it."""
    data = Path(path).read_bytes()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][:width * height] if len(fields) > 4 else b""
    return sum(1 for v in pixels if v < 200) / max(1, width * height)


def at(page, x, y, w, h):
    """A rectangle `w` by `h` at (`x`, `y`) from the bottom left of `page`'s box."""
    box = page.get("box") or {"left": 0, "bottom": 0}
    return {"left": box["left"] + x, "bottom": box["bottom"] + y,
            "right": box["left"] + x + w, "top": box["bottom"] + y + h}


def writable_text_field(opened):
    return next((f for f in opened["result"].get("fields") or [] if f["type"] == "text" and not f.get("readOnly")),
                None)


def census(answer):
    """(page, kind, contents) of each annotation an answer lists, pages by position."""
    result = answer.get("result") or {}
    position = {page["id"]: k for k, page in enumerate(result.get("pages") or [])}
    return sorted((position.get(a["pageId"], -1), a["kind"], a.get("contents", ""))
                  for a in result.get("annotations") or [])


class Sweep:
    def __init__(self, binary, source, folder):
        self.binary = binary
        self.source = source
        self.name = source.name
        self.folder = folder
        self.password = PASSWORDS.get(self.name, "")
        self.log = []
        self.failed = {}
        self.filled = set()  # original pages whose words a fill changes
        self.original_of = {}  # page id to the page of the original it shows

    def fail(self, check, detail):
        self.failed.setdefault(check, []).append(detail)

    def ask(self, worker, method, **params):
        started = time.monotonic()
        answer = worker.send(method, **params)
        outcome = "ok" if answer.get("ok") else "%s: %s" % (answer["error"]["code"], answer["error"]["message"][:120])
        self.log.append("%-17s %5.1f s  %s" % (method, time.monotonic() - started, outcome))
        if not answer.get("ok") and answer["error"]["code"] in ("<no answer>", "<ended>", "internal"):
            self.fail("answer", "%s: %s" % (method, outcome))
        return answer

    def state(self, worker, session):
        answer = self.ask(worker, "inspect", sessionId=session)
        if not answer.get("ok"):
            return None
        result = answer["result"]
        return {"pages": result["pages"], "census": census(answer),
                "subtypes": result.get("annotationSubtypes") or {},
                "kinds": Counter(kind for _, kind, _ in census(answer))}

    def copy_in(self, name):
        """A folder `name` holding the document as doc.pdf, and a worker whose support folder is there."""
        where = self.folder / name
        where.mkdir()
        shutil.copyfile(self.source, where / "doc.pdf")
        return where, Worker(self.binary, where)

    def open(self, worker, path):
        params = {"path": str(path)}
        if self.password:
            params["password"] = self.password
        return self.ask(worker, "open", **params)

    # ---- What a saved file must hold

    def check_file(self, path, what, state):
        """`path`, saved from a session at `state`, holds what the session held."""
        self.check_reopened(path, what, state["census"])
        if self.original.get("refused"):
            return
        read = read_outside(path, self.password)
        if read.get("refused"):
            self.fail("readable", "%s: %s" % (what, read["refused"]))
            return
        if self.original["sound"] and not read["sound"]:
            self.fail("soundness", "%s: qpdf --check finds faults the original has not" % what)
        if read["metadata"] != self.original["metadata"]:
            self.fail("metadata", "%s: %s for %s" % (what, read["metadata"], self.original["metadata"]))
        pages = state["pages"]
        if read["pages"] != len(pages):
            self.fail("page count", "%s: %d pages, the session %d" % (what, read["pages"], len(pages)))
            return
        kept = set()
        for k, page in enumerate(pages):
            source = self.original_of.get(page["id"])
            if source is None or source >= self.original["pages"]:
                continue
            kept.add(source + 1)
            label = "%s page %d (page %d of the original)" % (what, k + 1, source + 1)
            had = letters(self.original["words"][source])
            has = letters(read["words"][k]) if k < len(read["words"]) else Counter()
            if source not in self.filled and not had <= has:
                self.fail("words", "%s lost %r" % (label, "".join((had - has).elements())[:60]))
            if k < len(read["sizes"]) and read["sizes"][k] != self.original["sizes"][source]:
                self.fail("size", "%s is %s for %s" % (label, read["sizes"][k], self.original["sizes"][source]))
            if k < len(read["turns"]) and read["turns"][k] != page["rotation"] * 90:
                self.fail("rotation", "%s turned %d, the session %d" % (label, read["turns"][k], page["rotation"] * 90))
            if read["annotations"] is not None and k < len(read["annotations"]):
                listed = Counter({"/" + kind: n for kind, n in state["subtypes"].get(page["id"], {}).items()
                                  if kind != "Popup"})
                if +listed != +read["annotations"][k]:
                    self.fail("annotations", "%s holds %s, the session %s" % (label, dict(read["annotations"][k]), dict(listed)))
                had = self.original["rectangles"][source] if self.original["rectangles"] else Counter()
                lost = had - read["rectangles"][k]
                if lost and source not in self.filled:
                    self.fail("annotations", "%s lost or moved %s" % (label, dict(lost)))
        if read["fields"] is not None and self.original["fields"] is not None:
            expected = sorted((name, self.fills.get(name, value)) for name, value, page in self.original["fields"]
                              if page in kept)
            held = sorted((name, value) for name, value, page in read["fields"])
            if held != expected:
                self.fail("fields", "%s holds %s for %s" % (what, held[:6], expected[:6]))
        drawn = self.folder / "drawn"
        drawn.mkdir(exist_ok=True)
        status, _, err = run(["pdftoppm", "-gray", "-r", "10"] + (["-upw", self.password] if self.password else [])
                             + [str(path), str(drawn / "p")])
        if status != 0:
            self.fail("drawing", "%s: pdftoppm %s" % (what, err.strip()[:120]))
        shutil.rmtree(drawn, ignore_errors=True)

    def check_drawing(self, png):
        """Page 1 as the worker draws it is not blank where poppler draws something on it."""
        if self.original.get("refused"):
            return
        drawn = self.folder / "poppler"
        drawn.mkdir(exist_ok=True)
        run(["pdftoppm", "-gray", "-r", "36", "-f", "1", "-l", "1"]
            + (["-upw", self.password] if self.password else []) + [str(self.source), str(drawn / "p")])
        pages = sorted(drawn.glob("*.pgm"))
        theirs = pgm_ink(pages[0]) if pages else 0
        ours = png_ink(png)
        shutil.rmtree(drawn, ignore_errors=True)
        if theirs > 0.002 and ours < theirs / 3:
            self.fail("drawing", "page 1 drawn with %.2f%% of its pixels inked, poppler %.2f%%" % (100 * ours, 100 * theirs))

    def check_reopened(self, path, what, listed):
        where = Path(tempfile.mkdtemp(dir=self.folder))
        worker = Worker(self.binary, where)
        try:
            answer = self.open(worker, path)
            if not answer.get("ok"):
                self.fail("reopened", "%s does not open again: %s" % (what, answer["error"]))
            elif census(answer) != listed:
                self.fail("reopened", "%s lists %s, the session listed %s" % (what, census(answer), listed))
        finally:
            worker.stop()
            shutil.rmtree(where, ignore_errors=True)

    def restore(self, worker, recovery):
        """The checkpoint restored as the editor restores it: first without a password, which a file that
        needs one answers by asking for it."""
        answer = self.ask(worker, "restore_recovery", recoveryId=recovery)
        if self.password:
            if answer.get("ok") or answer["error"]["code"] != "password_required":
                self.fail("restore", "without its password: %s" % (answer.get("error") or "ok"))
            answer = self.ask(worker, "restore_recovery", recoveryId=recovery, password=self.password)
        if not answer.get("ok"):
            self.fail("restore", "refused: %s" % answer["error"])
            return None
        return answer["result"]["sessionId"]

    def save_copy(self, worker, session, copy, what, state):
        if self.ask(worker, "save_document", sessionId=session, saveMode="saveCopy", destination=str(copy)).get("ok"):
            self.check_file(copy, what, state)

    def save_both(self, worker, session, folder, what, state):
        """A copy beside the document, then the document itself, each holding what the session at `state` held."""
        self.save_copy(worker, session, folder / (what.replace(" ", "-") + "-copy.pdf"), what + " copy", state)
        if self.ask(worker, "save_document", sessionId=session, saveMode="save").get("ok"):
            self.check_file(folder / "doc.pdf", what + " saved", state)

    def note_before_crash(self, worker, session, state):
        """Whether the worker acknowledged one more note, on the last page, that only a checkpoint keeps."""
        last = state["pages"][-1]
        return self.ask(worker, "add_note", sessionId=session, pageId=last["id"], rect=at(last, 30, 50, 20, 20),
                        contents="Before the crash").get("ok")

    # ---- The passes

    def run(self):
        self.original = read_outside(self.source, self.password)
        if self.original.get("refused"):
            self.log.append("poppler cannot read it: only the worker's own reading is checked")
        self.fills = {}
        self.everyday()
        self.history()

    def everyday(self):
        folder, worker = self.copy_in("everyday")
        acknowledged = False
        try:
            opened = self.open(worker, folder / "doc.pdf")
            if not opened.get("ok"):
                return
            session = opened["result"]["sessionId"]
            pages = opened["result"]["pages"]
            self.original_of = {page["id"]: k for k, page in enumerate(pages)}
            first = pages[0]
            self.ask(worker, "extract_text", sessionId=session, pageId=first["id"])
            drawn = self.ask(worker, "render_page", sessionId=session, pageId=first["id"], scale=0.5)
            if drawn.get("ok"):
                self.check_drawing(drawn["result"]["pngPath"])
            if opened["result"].get("readOnly"):
                self.save_copy(worker, session, folder / "copy.pdf", "read-only copy", self.state(worker, session))
                return
            self.ask(worker, "add_highlight", sessionId=session, pageId=first["id"], rect=at(first, 10, 10, 50, 20))
            self.ask(worker, "add_note", sessionId=session, pageId=first["id"], rect=at(first, 70, 10, 20, 20),
                     contents="Swept note")
            self.ask(worker, "add_content", sessionId=session, pageId=first["id"], kind="text",
                     rect=at(first, 100, 10, 100, 30), contents="Swept box")
            field = writable_text_field(opened)
            if field and self.ask(worker, "fill_form", sessionId=session, fieldName=field["name"], value="Swept").get("ok"):
                self.fills[field["name"]] = json.dumps("u:Swept")
                self.filled |= {page - 1 for name, _, page in self.original.get("fields") or [] if name == field["name"] and page}
            self.ask(worker, "rotate_pages", sessionId=session, pageIds=[first["id"]], rotation=90)
            if len(pages) > 1:
                ids = [page["id"] for page in pages]
                self.ask(worker, "organize_pages", sessionId=session, pageIds=ids[-1:] + ids[:-1])
                self.ask(worker, "delete_pages", sessionId=session, pageIds=[ids[-2]])
            self.ask(worker, "undo", sessionId=session)
            self.ask(worker, "redo", sessionId=session)
            state = self.state(worker, session)
            self.save_both(worker, session, folder, "everyday", state)
            acknowledged = self.note_before_crash(worker, session, state)
            state = self.state(worker, session)
        finally:
            worker.kill()
        if acknowledged:
            self.after_crash(folder, session, state, "everyday")

    def after_crash(self, folder, session, state, what):
        worker = Worker(self.binary, folder)
        try:
            listed = self.ask(worker, "list_recovery")
            if not any(r["recoveryId"] == session for r in (listed.get("result") or {}).get("recoveries") or []):
                self.fail("checkpoint", "%s: no checkpoint of an acknowledged edit after SIGKILL" % what)
                return
            restored = self.restore(worker, session)
            if restored is None:
                return
            back = self.state(worker, restored)
            if back["census"] != state["census"]:
                self.fail("checkpoint", "%s: restored lists %s, the session before the crash %s" % (what, back["census"], state["census"]))
            shape = lambda s: [(p["width"], p["height"], p["rotation"]) for p in s["pages"]]
            if shape(back) != shape(state):
                self.fail("checkpoint", "%s: restored pages %s, before the crash %s" % (what, shape(back), shape(state)))
            for now, then in zip(back["pages"], state["pages"]):
                self.original_of[now["id"]] = self.original_of.get(then["id"])
            self.save_both(worker, restored, folder, what + " restored", back)
        finally:
            worker.stop()

    def history(self):
        self.fills, self.filled = {}, set()
        folder, worker = self.copy_in("history")
        acknowledged = False
        try:
            opened = self.open(worker, folder / "doc.pdf")
            if not opened.get("ok") or opened["result"].get("readOnly"):
                return
            session = opened["result"]["sessionId"]
            pages = opened["result"]["pages"]
            self.original_of = {page["id"]: k for k, page in enumerate(pages)}
            first, last = pages[0], pages[-1]

            def text():
                answer = self.ask(worker, "extract_text", sessionId=session, pageId=first["id"])
                return (answer.get("result") or {}).get("text")

            start_text = text() or ""
            # Search finds what extract_text returns, characters past the Basic Multilingual Plane first.
            words = [w for w in start_text.split() if any(ord(c) > 0xFFFF for c in w)][:2] or \
                [w for w in start_text.split() if len(w) >= 3 and w.isalnum()][:2]
            for word in words:
                found = self.ask(worker, "search", sessionId=session, query=word)
                if found.get("ok") and not found["result"].get("matches"):
                    self.fail("search", "%r, a word of page 1's text, is not found" % word)
            # A fill undone leaves the field as the file held it, in every file saved later.
            field = writable_text_field(opened)
            if field and self.ask(worker, "fill_form", sessionId=session, fieldName=field["name"], value="Undone").get("ok"):
                self.ask(worker, "undo", sessionId=session)
            start = self.state(worker, session)
            made = Counter()
            for kind, method, params in (
                    ("highlight", "add_highlight", {"pageId": first["id"], "rect": at(first, 10, 10, 50, 20)}),
                    ("note", "add_note", {"pageId": first["id"], "rect": at(first, 70, 10, 20, 20), "contents": "First"}),
                    ("freeText", "add_content", {"pageId": first["id"], "kind": "text", "rect": at(first, 100, 10, 100, 30),
                                                 "contents": "Box one"})):
                made[kind] += bool(self.ask(worker, method, sessionId=session, **params).get("ok"))
            three = text()
            corner = at(last, 20, 60, 40, 30)
            made["ink"] += bool(self.ask(worker, "add_ink", sessionId=session, pageId=last["id"], points=[
                {"x": corner["left"], "y": corner["bottom"]}, {"x": corner["right"], "y": corner["top"]}]).get("ok"))
            self.ask(worker, "rotate_pages", sessionId=session, pageIds=[first["id"]], rotation=270)
            edited = self.state(worker, session)
            grown = edited["kinds"] - start["kinds"]
            if any(grown[k] != made[k] for k in ("highlight", "note", "ink")):
                self.fail("census after edits", "%s more annotations listed for %s acknowledged" % (dict(grown), dict(made)))
            self.ask(worker, "undo", sessionId=session)
            self.ask(worker, "undo", sessionId=session)
            before = self.state(worker, session)
            if text() != three:
                self.fail("undo", "page 1's text after two undos is not the text of the state they return to")
            if self.ask(worker, "add_highlight", sessionId=session, pageId=first["id"], rect=at(first, 10, 50, 50, 20),
                        contents="Second").get("ok"):
                after = self.state(worker, session)
                if after["kinds"] - before["kinds"] != Counter(highlight=1) or before["kinds"] - after["kinds"]:
                    self.fail("edit after undo", "a highlight after undo made %s of %s"
                              % (dict(after["kinds"]), dict(before["kinds"])))
                if self.ask(worker, "redo", sessionId=session).get("ok"):
                    self.fail("redo", "redo answered ok after a new edit ended the redo history")
                self.ask(worker, "undo", sessionId=session)
                if self.state(worker, session)["census"] != before["census"]:
                    self.fail("undo", "undoing the new highlight does not list the state before it")
                self.ask(worker, "redo", sessionId=session)
                if self.state(worker, session)["census"] != after["census"]:
                    self.fail("redo", "redoing the new highlight does not list the state after it")
            if len(pages) > 1:
                self.ask(worker, "organize_pages", sessionId=session, pageIds=[p["id"] for p in reversed(pages)])
                self.ask(worker, "delete_pages", sessionId=session, pageIds=[pages[-1]["id"]])
                self.ask(worker, "undo", sessionId=session)
            state = self.state(worker, session)
            self.save_both(worker, session, folder, "history", state)
            if self.ask(worker, "undo", sessionId=session).get("ok"):
                state = self.state(worker, session)
                self.save_copy(worker, session, folder / "undone.pdf", "copy of an undo past the save", state)
            acknowledged = self.note_before_crash(worker, session, state)
            self.ask(worker, "undo", sessionId=session)
            self.ask(worker, "redo", sessionId=session)
            state = self.state(worker, session)
        finally:
            worker.kill()
        if acknowledged:
            self.after_crash(folder, session, state, "history")


def sweep_one(binary, source, scratch):
    folder = Path(tempfile.mkdtemp(dir=scratch, prefix=source.stem[:20] + "-"))
    sweep = Sweep(binary, source, folder)
    started = time.monotonic()
    try:
        sweep.run()
    except Exception:  # a driver fault is a failure of its file, not the end of the sweep
        sweep.fail("sweep", traceback.format_exc(limit=-2).strip().replace("\n", " | "))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return sweep, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--sample", action="store_true", help="only the files the test command sweeps")
    parser.add_argument("--worker", type=Path, default=ROOT / "build" / "bin" / "kivo-pdf-worker")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--verbose", action="store_true", help="every answer, also of files that pass")
    options = parser.parse_args()

    missing = [tool for tool in READERS if shutil.which(tool) is None]
    if missing or not options.worker.is_file():
        print("skipped: %s missing" % ", ".join(missing or [str(options.worker)]))
        return 77
    files = options.files or sorted(p for folder in SAMPLES if folder.is_dir() for p in folder.glob("*.pdf"))
    if options.sample:
        files = [p for p in files if p.name in SAMPLE]
    if not files:
        print("skipped: no sample documents")
        return 77
    scratch = tempfile.mkdtemp(prefix="kivo-sweep-")
    bad = 0
    try:
        with ThreadPoolExecutor(max_workers=options.jobs) as pool:
            for sweep, seconds in pool.map(lambda f: sweep_one(str(options.worker), f, scratch), files):
                expected = KNOWN.get(sweep.name, set())
                unexpected = {k: v for k, v in sweep.failed.items() if k not in expected}
                mended = expected - set(sweep.failed)
                ok = not unexpected and not mended
                bad += not ok
                print("%-45s %5.0f s  %s" % (sweep.name, seconds, "ok" if ok else "FAILS"))
                for check, details in sorted(unexpected.items()):
                    for detail in details[:4]:
                        print("    %s: %s" % (check, detail))
                for check in sorted(mended):
                    print("    %s: listed as known but passes; take it out of KNOWN" % check)
                if options.verbose or not ok:
                    for line in sweep.log:
                        print("      " + line)
                sys.stdout.flush()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%d of %d files fail" % (bad, len(files)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
