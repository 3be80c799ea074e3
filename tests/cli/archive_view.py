#!/usr/bin/env python3
"""What headless Chromium shows of web archives and pages: one browser for all the files.

Usage: archive_view.py CHROMIUM FILE...   (or import it and call views(chromium, files))

Prints one JSON object: for each file, as the browser opened it, "text" (the body's rendered
text, null without a body) and "images" (each <img> as [src, naturalWidth, naturalHeight]; a
picture that did not load has the width 0). The browser is driven through its DevTools pipe,
so the checks need no other package. `linked(chromium, files)` answers, for each file, what
each "cid:" link of its page opens: the link's target put in a frame of the page, its text.
`evaluated(chromium, files, expression)` answers what a script of the caller's finds on each.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--remote-debugging-pipe"]
WAIT = 120  # seconds for any one answer of the browser

SHOWN = ("JSON.stringify({text: document.body ? document.body.innerText : null,"
         " images: Array.from(document.images).map(i => [i.getAttribute('src'), i.naturalWidth,"
         " i.naturalHeight])})")


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp()
        commands, self.to_browser = os.pipe()
        self.from_browser, answers = os.pipe()

        def pipes():
            # The browser reads commands on descriptor 3 and answers on 4 (copies first: the
            # pipes may be 3 or 4 themselves). Every other descriptor stays closed on exec.
            reading, writing = os.dup(commands), os.dup(answers)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen(
            [chromium] + FLAGS + ["--user-data-dir=" + self.profile, "about:blank"],
            close_fds=False, preexec_fn=pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands)
        os.close(answers)
        self.pending = b""
        self.last = 0

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def message(self):
        while b"\0" not in self.pending:
            ready, _, _ = select.select([self.from_browser], [], [], WAIT)
            chunk = os.read(self.from_browser, 1 << 16) if ready else b""
            if not chunk:
                raise RuntimeError("the browser did not answer")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    # Sends a command and reads up to its answer (and, when asked, up to that event of the
    # session as well).
    def call(self, method, params=None, session=None, event=None):
        self.last += 1
        command = {"id": self.last, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self.to_browser, json.dumps(command).encode() + b"\0")
        answer, seen = None, event is None
        while answer is None or not seen:
            m = self.message()
            if m.get("id") == self.last:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                answer = m["result"]
            elif m.get("method") == event and m.get("sessionId") == session:
                seen = True
        return answer

    def shown(self, path, expression=SHOWN):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session, "Page.loadEventFired")
        value = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session)
        self.call("Target.closeTarget", {"targetId": target})
        return json.loads(value["result"]["value"])

    def linked(self, path):
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session, "Page.loadEventFired")
        # A page of an archive runs no script of its own, and its frames' documents are closed
        # to the page's: the frames are made from here and read through the DOM domain.
        hrefs = self.call("Runtime.evaluate", {"expression": OPEN_LINKS, "returnByValue": True}, session)
        hrefs = hrefs["result"]["value"]
        shown = {}
        for _ in range(50):
            tree = self.call("DOM.getDocument", {"depth": -1, "pierce": True}, session)["root"]
            shown = {}
            frames(tree, shown)
            if len(shown) == len(hrefs) and all(shown.values()):
                break
            time.sleep(0.1)
        self.call("Target.closeTarget", {"targetId": target})
        return {h: shown.get(h, "") for h in hrefs}


OPEN_LINKS = ("Array.from(document.links).map(a => a.getAttribute('href')).filter(h => h.startsWith('cid:'))"
              ".map(h => { const f = document.createElement('iframe'); f.src = h; f.title = h;"
              " document.body.appendChild(f); return h; })")


def frames(node, shown):
    """Each frame's text under `node`, by its title (the link it opened)."""
    if node.get("nodeName") == "IFRAME" and "contentDocument" in node:
        attributes = node.get("attributes", [])
        title = dict(zip(attributes[::2], attributes[1::2])).get("title", "")
        shown[title] = " ".join(texts(node["contentDocument"], [])).strip()
    for child in node.get("children", []):
        frames(child, shown)


def texts(node, found):
    if node.get("nodeType") == 3:
        found.append(node.get("nodeValue", ""))
    for child in node.get("children", []):
        texts(child, found)
    return found


def linked(chromium, files):
    browser = Browser(chromium)
    try:
        return {f: browser.linked(f) for f in files}
    finally:
        browser.close()


def views(chromium, files):
    browser = Browser(chromium)
    try:
        return {f: browser.shown(f) for f in files}
    finally:
        browser.close()


def evaluated(chromium, files, expression):
    """What `expression` (JavaScript whose value is a JSON text) gives on each file as the
    browser opened it."""
    browser = Browser(chromium)
    try:
        return {f: browser.shown(f, expression) for f in files}
    finally:
        browser.close()


if __name__ == "__main__":
    print(json.dumps(views(sys.argv[1], sys.argv[2:]), ensure_ascii=False))
