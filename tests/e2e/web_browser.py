"""Drives headless Chromium over the DevTools pipe against a running viewer.

Usage: web_browser.py CHROMIUM BASE_URL PROFILE_DIR LONG_SAMPLE_PATH OPENED_URL
Finds the viewer closed to a browser without its cookie, comes in through OPENED_URL, the page
the viewer opened the browser on, then loads "/", "/files" and a filtered list, opens a file's side panel, and checks the DOM and the
layout of the file list, whose row LONG_SAMPLE_PATH holds a 2,000-character sample, and of the
side panel, whose first file has a 300-character e-mail match.
Fails on any Content-Security-Policy report, script error or request to a host other than
127.0.0.1. Prints one line per failed check; exit status 0 when all pass.
"""
import json
import os
import subprocess
import sys
import time
import urllib.parse

CHROMIUM, BASE, PROFILE, LONG_PATH, OPENED = (sys.argv[1], sys.argv[2].rstrip("/"), sys.argv[3], sys.argv[4],
                                              sys.argv[5])


class Browser:
    def __init__(self):
        # fd 3 carries commands to the browser, fd 4 its answers and events.
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        os.set_inheritable(to_browser_r, True)
        os.set_inheritable(from_browser_w, True)

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--no-first-run", "--no-default-browser-check",
             "--disable-extensions", "--disable-sync", "--disable-component-update",
             "--user-data-dir=" + PROFILE,
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=wire, close_fds=False, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            if time.time() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buf += chunk
        raw, self.buf = self.buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=True, timeout=20):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            m = self._read_message(deadline)
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, name, since, timeout=20):
        """The first event `name` at or after index `since` of the event log."""
        deadline = time.time() + timeout
        while True:
            for e in self.events[since:]:
                if e.get("method") == name:
                    return e
            since = len(self.events)
            self.events.append(self._read_message(deadline))

    def eval(self, expr):
        r = self.call("Runtime.evaluate", {"expression": expr, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in r:
            raise RuntimeError(f"{expr}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_for(self, expr, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.eval(expr):
                    return True
            except RuntimeError:
                pass  # the page was between two documents
            time.sleep(0.1)
        return False

    def key(self, name):
        """Presses and releases a key as a keyboard does: down, the character it types, up."""
        codes = {"Tab": 9, "Enter": 13, "Escape": 27}
        event = {"key": name, "code": name, "windowsVirtualKeyCode": codes[name]}
        self.call("Input.dispatchKeyEvent", dict(event, type="rawKeyDown"))
        if name == "Enter":
            self.call("Input.dispatchKeyEvent", dict(event, type="char", text="\r"))
        self.call("Input.dispatchKeyEvent", dict(event, type="keyUp"))

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main():
    b = Browser()
    try:
        targets = b.call("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        b.session = b.call("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True},
                           session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network", "Audits"):
            b.call(domain + ".enable")

        def load(path):
            since = len(b.events)
            b.call("Page.navigate", {"url": BASE + path})
            b.wait_event("Page.loadEventFired", since)

        # A browser that did not come through the opened page has no cookie: nothing is shown.
        load("/files")
        check(b.eval("document.body.innerText.startsWith('Forbidden')"), "without the cookie: refused")
        check(LONG_PATH not in b.eval("document.documentElement.outerHTML"), "without the cookie: no finding")
        # The opened page leads to the start page, the secret gone from the address and the
        # cookie out of the scripts' reach.
        b.call("Page.navigate", {"url": OPENED})
        check(b.wait_for("location.href === %s && document.title === 'Home | Velmorandi'" % json.dumps(BASE + "/")),
              "the opened page leads to the viewer's start page")
        check("token" not in b.eval("location.href") and b.eval("history.length") >= 1, "the secret left the address")
        check(b.eval("document.cookie") == "", "the cookie is out of scripts' reach")

        # A page of this address that another program served before the viewer ran shares the
        # viewer's origin and its cookie; its scripts can do what a script run here can: get no
        # page and no finding, and not read a page they open.
        r = b.call("Runtime.evaluate", {"expression": """(async () => {
            const out = {};
            for (const t of ['/files/csv', '/files?type=email', '/', '/files/unscanned', '/file_info?id=1',
                             '/scan_file?id=1', '/open_file?id=1']) {
                out[t] = (await fetch(t)).status;
            }
            const w = window.open('/files');
            out.opened = w !== null;
            // Until the page it opened is cut off from it (or, were it not, has loaded), within a bound.
            for (let i = 0; i < 400 && w && !w.closed; ++i) {
                try { if (w.location.href !== 'about:blank' && w.document.readyState === 'complete') break; }
                catch (e) { break; }
                await new Promise(r => setTimeout(r, 50));
            }
            try { out.read = w && !w.closed && w.document ? w.document.documentElement.outerHTML.length : 0; }
            catch (e) { out.read = 0; }
            return out;
        })()""", "returnByValue": True, "awaitPromise": True, "userGesture": True})
        got = r["result"].get("value") or {}
        check(all(v == 403 for k, v in got.items() if k.startswith("/")) and len(got) == 9,
              f"a script of this origin is refused every page and finding: {got}")
        check(got.get("opened") is True and got.get("read") == 0, f"a page a script opens is not handed to it: {got}")

        load("/")
        check(b.eval("document.title") == "Home | Velmorandi", "/: title")
        check(b.eval("document.querySelectorAll('#summary tr').length") == 6, "/: six summary rows")
        check(b.eval("document.querySelectorAll('#pii_found tr').length") == 3, "/: three PII types")
        check(b.wait_for("getComputedStyle(document.querySelector('.card')).borderRadius !== '0px'"),
              "/: the component theme styles the cards")

        load("/files")
        check(b.eval("document.title") == "Files | Velmorandi", "/files: title")
        check(b.eval("document.querySelectorAll('#files tbody tr').length") == 4, "/files: four rows")
        # The long sample wraps (and is clipped, whole on hover) instead of squeezing the paths.
        layout = b.eval("""(() => {
            const table = document.getElementById('files');
            const row = [...table.querySelectorAll('tbody tr')].find(r => r.cells[0].textContent === %s);
            if (!row) return null;
            return {ratio: row.cells[0].getBoundingClientRect().width / table.getBoundingClientRect().width,
                    fits: table.getBoundingClientRect().right <= document.documentElement.clientWidth,
                    hover: (row.cells[2].querySelector('[title]') || {title: ''}).title.length};
        })()""" % json.dumps(LONG_PATH))
        check(layout is not None, "/files: the row with the long sample, its path shown whole")
        if layout:
            check(layout["ratio"] >= 0.25, f"/files: the path cell keeps a quarter of the table's width: {layout}")
            check(layout["fits"], f"/files: the table fits the window: {layout}")
            check(layout["hover"] == 2000, f"/files: the whole sample on hover: {layout}")

        load("/files?type=email")
        rows = b.eval("[...document.querySelectorAll('#files tbody tr')].map(r => r.cells[1].textContent)")
        check(rows == ["email (3)", "email (1)"], f"/files?type=email: rows {rows}")

        load("/files")
        check(b.eval("document.getElementById('side-panel-toggle').checked") is False, "panel starts closed")
        b.eval("document.querySelector('#files tbody a').click()")
        check(b.wait_for("document.querySelector('#file_info2 #file_name') !== null"),
              "a click loads the file details into the side panel")
        check(b.eval("document.querySelector('#file_info2 #file_name').textContent") == "report.txt",
              "side panel: the file's base name")
        check(b.eval("document.getElementById('side-panel-toggle').checked") is True, "the click opens the panel")
        check(b.eval("document.querySelectorAll('#file_info2 #match_tabs input.tab').length") == 2,
              "side panel: one tab per match type")
        # The e-mail tab holds a 300-character match without a break opportunity: it wraps
        # inside the panel, nothing reaches past the panel's edge, each tab label keeps the
        # width of its text on one line, and every table row has its label.
        b.eval("document.querySelector('#file_info2 #match_tabs input.tab').click()")
        panel = b.eval("""(() => {
            const panel = document.getElementById('file_info2');
            const edge = panel.getBoundingClientRect().right;
            const long = [...panel.querySelectorAll('.tab-content a')].find(a => a.textContent.length > 250);
            const ctx = document.createElement('canvas').getContext('2d');
            const tabs = [...panel.querySelectorAll('#match_tabs input.tab')].map(t => {
                const cs = getComputedStyle(t);
                ctx.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
                const box = t.getBoundingClientRect().width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
                return {label: t.getAttribute('aria-label'), width: box,
                        text: ctx.measureText(t.getAttribute('aria-label')).width - 0.5};
            });
            return {
                past: [...panel.querySelectorAll('*')].filter(e => e.getBoundingClientRect().right > edge + 0.5)
                          .map(e => e.tagName + '.' + e.className).slice(0, 5),
                scroll: panel.scrollWidth - panel.clientWidth,
                longShown: !!long && long.getBoundingClientRect().width > 0,
                longLines: long ? long.getClientRects().length : 0,
                tabs: tabs.filter(t => t.width < t.text).map(t => t.label),
                tabLabels: tabs.map(t => t.label),
                unlabelled: [...panel.querySelectorAll('tr')].filter(r => !(r.querySelector('th') || {textContent: ''})
                                .textContent.trim()).map(r => r.textContent.trim()),
            };
        })()""")
        check(panel["longShown"] and panel["longLines"] > 1, f"side panel: the long match shown, wrapped: {panel}")
        check(panel["past"] == [] and panel["scroll"] == 0, f"side panel: nothing past its edge: {panel}")
        check(panel["tabLabels"] == ["email (3)", "ssn (1)"] and panel["tabs"] == [],
              f"side panel: tab labels on one line: {panel}")
        check(panel["unlabelled"] == [], f"side panel: every row has its label: {panel}")
        b.eval("document.querySelector('#file_info2 [data-panel-toggle]').click()")
        check(b.eval("document.getElementById('side-panel-toggle').checked") is False,
              "the close button closes the panel")

        # The keyboard: every stop of the tab order is a control one can see and name, with a
        # ring that shows it has the focus; a file's panel takes the focus when it opens, keeps
        # it while open, and gives it back to the file's link when Escape or its close button
        # closes it.
        load("/files")
        describe = """(() => {
            const e = document.activeElement;
            if (!e || e === document.body) return null;
            const r = e.getBoundingClientRect(), cs = getComputedStyle(e);
            const img = e.querySelector('img[alt]');
            return {tag: e.tagName, id: e.id, text: (e.getAttribute('aria-label') || e.textContent.trim() ||
                                                       (img ? img.alt : '')).slice(0, 40),
                    seen: r.width > 0 && r.height > 0 && cs.visibility !== 'hidden' && cs.opacity !== '0',
                    ring: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2 ? cs.outlineColor : null,
                    inPanel: !!e.closest('#file_info2')};
        })()"""
        plain = """(() => { const e = document.activeElement; e.blur();
            const cs = getComputedStyle(e); const ring = cs.outlineStyle !== 'none' ? cs.outlineColor : null;
            e.focus(); return ring; })()"""
        stops = []
        for _ in range(40):
            b.key("Tab")
            d = b.eval(describe)
            if d is None or (stops and d == stops[0]):
                break
            d["unfocused"] = b.eval(plain)
            stops.append(d)
        names = [d["text"] for d in stops]
        check(names[:3] == ["Velmorandi start page", "< Back", "Download CSV"] and len(stops) == 7,
              f"tab order: the logo, Back, Download CSV, then the four files: {names}")
        for d in stops:
            check(d["id"] != "side-panel-toggle" and d["seen"] and d["text"], f"tab stop hidden or unnamed: {d}")
            check(d["ring"] is not None and d["ring"] != d["unfocused"], f"tab stop without a focus ring: {d}")
            check(not d["inPanel"], f"the closed panel takes the focus: {d}")

        load("/files")
        for _ in range(4):
            b.key("Tab")
        check(b.eval("document.activeElement.hasAttribute('data-panel-toggle')"), "the fourth stop is a file's link")
        link = b.eval("document.activeElement.textContent")
        b.key("Enter")
        check(b.wait_for("document.getElementById('side-panel-toggle').checked && "
                         "document.querySelector('#file_info2 #file_name') !== null"),
              "Enter on a file's link opens its panel")
        check(b.wait_for("document.activeElement.closest('#file_info2') !== null"), "the open panel has the focus")
        inside = []
        for _ in range(6):
            b.key("Tab")
            inside.append(b.eval("document.activeElement.closest('#file_info2') !== null || "
                                 "document.activeElement === document.body"))
        check(all(inside), f"Tab stays in the open panel: {inside}")
        check(b.eval("(() => { const e = document.activeElement; const cs = getComputedStyle(e);"
                     " return e === document.body || (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 2); })()"),
              "controls in the panel show a focus ring")
        b.key("Escape")
        check(b.wait_for("!document.getElementById('side-panel-toggle').checked"), "Escape closes the panel")
        check(b.wait_for("document.activeElement.textContent === %s" % json.dumps(link)),
              f"closed by Escape, the focus is back on the file's link: {b.eval('document.activeElement.outerHTML.slice(0, 120)')}")
        b.key("Enter")
        check(b.wait_for("document.activeElement.closest('#file_info2') !== null && "
                         "document.querySelector('#file_info2 #file_name') !== null"), "the panel opens again")
        check(b.wait_for("document.activeElement.matches('#file_info2 button[data-panel-toggle]')"),
              "the focus is on the panel's close button")
        b.key("Enter")
        check(b.wait_for("!document.getElementById('side-panel-toggle').checked"), "its close button closes the panel")
        check(b.wait_for("document.activeElement.textContent === %s" % json.dumps(link)),
              "closed by its button, the focus is back on the file's link")

        # The Download CSV button, a top-level load, downloads the whole list.
        downloads = os.path.join(PROFILE, "downloads")
        b.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads}, session=False)
        load("/files")
        b.eval("document.querySelector('form[action=\"/files/csv\"] button').click()")
        csv = os.path.join(downloads, "files.csv")
        for _ in range(100):
            if os.path.exists(csv) and not os.path.exists(csv + ".crdownload"):
                break
            time.sleep(0.1)
        text = open(csv, encoding="utf-8").read() if os.path.exists(csv) else ""
        check(LONG_PATH in text and text.count("\n") == 4, f"the CSV downloads: {text[:200]!r}")

        load("/files/unscanned")
        check(b.eval("document.title") == "Unscanned Files | Velmorandi", "/files/unscanned: title")
        time.sleep(0.5)
        b.call("Runtime.evaluate", {"expression": "1"})  # collects the events that arrived meanwhile
    finally:
        b.close()

    for e in b.events:
        method, p = e.get("method"), e.get("params", {})
        if method == "Network.requestWillBeSent":
            url = p["request"]["url"]
            host = urllib.parse.urlsplit(url).hostname
            if url.startswith("http") and host != "127.0.0.1":
                failures.append(f"request to another host: {url}")
        elif method == "Log.entryAdded":
            entry = p["entry"]
            if entry.get("source") in ("security", "violation") or "Content Security Policy" in entry.get("text", ""):
                failures.append(f"policy report: {entry.get('text')}")
        elif method == "Audits.issueAdded":
            code = p["issue"].get("code", "")
            if "ContentSecurityPolicy" in code:
                failures.append(f"policy issue: {json.dumps(p['issue'])[:300]}")
        elif method == "Runtime.exceptionThrown":
            failures.append(f"script error: {json.dumps(p['exceptionDetails'])[:300]}")
        elif method == "Runtime.consoleAPICalled" and p.get("type") == "error":
            failures.append(f"console error: {json.dumps(p['args'])[:300]}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
