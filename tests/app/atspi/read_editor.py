"""Starts the editor on a two-page PDF and reads it over the desktop's accessibility bus, as a screen
reader does: the zoom button and each page row must carry their values where the bus publishes them,
every stop the Tab key reaches, on each inspector tab, must have a name, and a form's drop-down is named
after its field, not after the option it shows.

Run under a private session bus and a virtual X server (see read_editor.sh). Exits 0 when every check
holds, 1 with the reasons otherwise, 77 when the accessibility bus cannot be reached (the test is then
skipped, not passed)."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

# How long a wait lasts before the editor counts as hung. Every wait ends as soon as what it waits for
# happens; this bound only turns a hang into a sentence, and is far above what a loaded machine takes.
HANG = 60


# Two pages of 595 x 841 points, the second with a text note.
TWO_PAGES = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 841] >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 841] /Annots [5 0 R] >>",
    b"<< /Type /Annot /Subtype /Text /Rect [72 700 96 724] /Contents (Check this) >>",
]

# One page with a form of two drop-downs, a choice field and a group of radio buttons, each showing one
# of its options.
FORM = [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/Helv 0 Tf 0 g) "
    b"/DR << /Font << /Helv 8 0 R >> >> >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 841] /Annots [4 0 R 6 0 R 7 0 R] >>",
    b"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (Colour) /Opt [(Red) (Green)] /V (Red) "
    b"/Rect [72 700 272 724] /P 3 0 R /F 4 /DA (/Helv 12 Tf 0 g) >>",
    b"<< /FT /Btn /Ff 49152 /T (Size) /V /Large /Kids [6 0 R 7 0 R] >>",
    b"<< /Type /Annot /Subtype /Widget /Parent 5 0 R /AS /Off /Rect [72 650 86 664] /P 3 0 R /F 4 "
    b"/MK << /CA (l) >> /AP << /N << /Small 9 0 R /Off 9 0 R >> >> >>",
    b"<< /Type /Annot /Subtype /Widget /Parent 5 0 R /AS /Large /Rect [100 650 114 664] /P 3 0 R /F 4 "
    b"/MK << /CA (l) >> /AP << /N << /Large 9 0 R /Off 9 0 R >> >> >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Type /XObject /Subtype /Form /BBox [0 0 14 14] /Length 0 >>\nstream\n\nendstream",
]


def write_pdf(path, objects):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as file:
        file.write(out)


def nodes(root):
    """Every accessible below `root`, breadth first, skipping ones that vanish while being read."""
    queue = [root]
    while queue:
        node = queue.pop(0)
        yield node
        try:
            queue.extend(node[i] for i in range(node.childCount))
        except Exception:
            continue


def find_editor(deadline):
    while time.time() < deadline:
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.name == "Kivo PDF":
                    return app
        except Exception:
            pass
        time.sleep(0.3)
    return None


def read(app):
    found = {"zoom": None, "rows": {}, "model": None}
    for node in nodes(app):
        try:
            name, role, description = node.name, node.getRoleName(), node.description
        except Exception:
            continue
        if name == "Zoom":
            found["zoom"] = description
        if role == "list item" and re.fullmatch(r"Page \d+", name or ""):
            found["rows"][name] = description
            found.setdefault("nodes", {})[name] = node
    return found


def selected_rows(app):
    rows = read(app).get("nodes", {})
    return sorted(name for name, node in rows.items() if node.getState().contains(pyatspi.STATE_SELECTED))


def press_keys(*keys):
    """Presses `keys` on the X server, as a person's keyboard does, into the window that has the focus."""
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=True)


class FocusWatch:
    """The accessibles that took the keyboard, in order, as the bus announced them."""

    def __init__(self):
        self.focused = []
        pyatspi.Registry.registerEventListener(self.on_event, "object:state-changed:focused")

    def on_event(self, event):
        if event.detail1 == 1:
            try:
                self.focused.append((event.source.getRoleName(), event.source.name or ""))
            except Exception:
                # Gone before it was read: still a stop the keyboard reached.
                self.focused.append(("", None))

    def pump_until(self, done, bound=HANG):
        """Delivers the bus's events until `done()` holds; False when it still does not after `bound`
        seconds, which only a hung editor takes."""
        context = GLib.MainContext.default()
        deadline = time.time() + bound
        while not done():
            if time.time() > deadline:
                return False
            while context.pending():
                context.iteration(False)
            if not done():
                time.sleep(0.02)
        return True

    def drain(self):
        """Delivers the events the bus has already sent."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def tab(self, count, failures, where):
        """Presses Tab `count` times, each time once the bus has told where the last press put the focus,
        so that on a busy machine no stop is missed nor counted where the next press was meant. What came
        before (the tab switch's own focus) is not a stop of the walk."""
        self.drain()
        self.focused.clear()
        for _ in range(count):
            before = len(self.focused)
            press_keys("Tab")
            if not self.pump_until(lambda: len(self.focused) > before):
                failures.append("%s Tab put the focus nowhere the bus announced" % where)
                return


def wait_for(check, bound=HANG):
    """Polls `check()` until it holds; False when it still does not after `bound` seconds."""
    deadline = time.time() + bound
    while not check():
        if time.time() > deadline:
            return False
        time.sleep(0.2)
    return True


def tab_shown(app, title):
    """Whether the inspector's segment `title` is the chosen one the window shows."""
    for node in nodes(app):
        try:
            if node.name == title and node.getRoleName() != "list item":
                state = node.getState()
                if state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_CHECKED):
                    return True
        except Exception:
            continue
    return False


# A screen reader names each stop as the keyboard reaches it: on every inspector tab, Tab walks the whole
# window around, and no stop it reaches is read as nothing.
def every_stop_named(app, failures):
    watch = FocusWatch()
    for shortcut, tab in (("ctrl+1", "Assistant"), ("ctrl+2", "Page"), ("ctrl+3", "Form"), ("ctrl+4", "Document")):
        press_keys(shortcut)
        if not wait_for(lambda: tab_shown(app, tab)):
            failures.append("%s did not show the %s tab" % (shortcut, tab))
            return
        watch.tab(45, failures, "on the %s tab" % tab)
        if len(set(watch.focused)) < 5:
            failures.append("on the %s tab Tab reached only %r" % (tab, sorted(set(watch.focused), key=str)))
        for role, name in sorted(set(watch.focused), key=str):
            if name is not None and not name.strip():
                failures.append("on the %s tab Tab stops at a %s read as nothing" % (tab, role))


# The Form tab's drop-downs, reached with Tab, are named by their fields; what they show is their value.
def form_pickers_named(app, failures):
    # The second start hands the form over while the window is busy: the tab shows its drop-downs once the
    # form is the shown document.
    def pickers_shown():
        press_keys("ctrl+3")
        return any(node.getRoleName() == "combo box" for node in nodes(app) if safe_showing(node))

    if not wait_for(pickers_shown):
        failures.append("the Form tab never showed the form's drop-downs")
        return
    watch = FocusWatch()
    watch.tab(25, failures, "on the form's Form tab")
    pickers = sorted({name for role, name in watch.focused if role == "combo box"})
    if pickers != ["Colour", "Size"]:
        failures.append("the form's drop-downs are read as %r, not as the fields Colour and Size" % pickers)


def safe_showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


# Pressing a row turns to its page: the row a screen reader hears as selected must follow.
def press_and_follow(app, failures):
    if selected_rows(app) != ["Page 1"]:
        failures.append("at the start the selected rows are %r, not Page 1" % selected_rows(app))
    action = read(app)["nodes"]["Page 2"].queryAction()
    press = [i for i in range(action.nActions) if action.getName(i).lower() == "press"]
    if not press:
        failures.append("the Page 2 row offers no press action")
        return
    action.doAction(press[0])
    if not wait_for(lambda: selected_rows(app) == ["Page 2"]):
        failures.append("after pressing Page 2 the selected rows are %r" % selected_rows(app))


def main():
    editor = sys.argv[1]
    # Stopped by the test's timeout, it still removes what it made.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    scratch = tempfile.mkdtemp(prefix="kivo-atspi-")
    document = os.path.join(scratch, "two.pdf")
    write_pdf(document, TWO_PAGES)
    form = os.path.join(scratch, "form.pdf")
    write_pdf(form, FORM)
    environment = dict(os.environ)
    environment.update({
        "HOME": scratch,
        "XDG_CONFIG_HOME": os.path.join(scratch, "config"),
        "XDG_DATA_HOME": os.path.join(scratch, "data"),
        "XDG_RUNTIME_DIR": scratch,
        "TMPDIR": scratch,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
    })
    # The scratch folder goes also when the editor cannot start.
    process = None
    try:
        process = subprocess.Popen([editor, document], env=environment)
        app = find_editor(time.time() + HANG)
        if app is None:
            print("the editor never appeared on the accessibility bus")
            return 77
        failures = []
        # The rows carry their facts once the worker has read the pages; the window may show them sooner.
        found = read(app)

        def ready():
            found.update(read(app))
            return found["zoom"] and found["rows"].get("Page 2", "").endswith("1 annotation")

        wait_for(ready)
        rows = found["rows"]
        if not re.fullmatch(r"\d+ percent", found["zoom"] or ""):
            failures.append("the zoom button is described %r, not by its percentage" % found["zoom"])
        for page, expected in (("Page 1", "595 by 841 points"), ("Page 2", "595 by 841 points, 1 annotation")):
            if rows.get(page) != expected:
                failures.append("%s is described %r, not %r" % (page, rows.get(page), expected))
        if not failures:
            press_and_follow(app, failures)
        if not failures:
            every_stop_named(app, failures)
        if not failures:
            # A second start hands the form to the window already open, as a file manager does.
            subprocess.run([editor, form], env=environment, check=True, timeout=HANG)
            form_pickers_named(app, failures)
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    finally:
        if process is not None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
