"""The script bridge as pages of an engine see it: allowed and refused commands, the page-side
API only in the top frame, subframes of every kind, calls made while a navigation starts, the
plug-ins' page scripts (alert, confirm, target=_blank links), the application-page scheme
out of reach of http pages, large bodies allowed and refused, many calls passing one that waits
long, and a top document rewritten by its srcdoc child. Each page reports what it saw by
POSTing JSON to the engine."""

import json
import subprocess
import time

from harness import PAGE_SCRIPT as COMMON, Shell, check, html_page, run_test, wait_until

FRAME = COMMON + r"""
<script>
(async function () {
  const seen = { bridge: typeof window.__bridge, webkit: typeof window.webkit };
  try {
    seen.parent = await parent.__bridge.invoke("plugin:app|version", {});
  } catch (error) {
    seen.parent = "error: " + error.name;
  }
  try {
    parent.dispatchEvent(new CustomEvent("__bridge_call", { detail: [1, "plugin:app|version", "{}", null] }));
    seen.dispatch = "dispatched";
  } catch (error) {
    seen.dispatch = "error: " + error.name;
  }
  report("frame-" + new URLSearchParams(location.search).get("kind"), seen);
})();
</script>
"""

SRCDOC_FRAME = FRAME.replace('new URLSearchParams(location.search).get("kind")', '"srcdoc"')

TOP = COMMON + r"""
<a id="blank" href="https://example.invalid/" target="_blank">a link</a>
<iframe src="/frame?kind=same"></iframe>
<iframe src="http://localhost:8892/frame?kind=cross"></iframe>
<iframe sandbox="allow-scripts" src="/frame?kind=sandboxed"></iframe>
<iframe id="srcdoc"></iframe>
<script>
document.getElementById("srcdoc").srcdoc = SRCDOC_FRAME;
(async function () {
  const r = {};
  r.version = await call("plugin:app|version", {});
  r.version_bytes = await call("plugin:app|version", new Uint8Array([0, 1, 2, 255]));
  r.dialog_save = await call("plugin:dialog|save", {});
  r.tray_new = await call("plugin:tray|new", {});
  r.unknown_bare = await call("Save_work_document", {});
  r.webkit = typeof window.webkit;
  r.alert_native = String(window.alert).includes("[native code]");
  r.alert_result = String(window.alert("hello"));
  try { r.confirm = "resolved: " + (await window.confirm("sure?")); } catch (error) { r.confirm = String(error); }
  r.window_open = String(window.open("about:blank"));
  r.blank_click_default_prevented = !document.getElementById("blank").dispatchEvent(
      new MouseEvent("click", { bubbles: true, cancelable: true }));
  try {
    const answer = await fetch("telva://127.0.0.1/index.html");
    r.telva_fetch = "read " + (await answer.text()).length;
  } catch (error) {
    r.telva_fetch = "failed";
  }
  r.telva_image = await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve("loaded");
    image.onerror = () => resolve("failed");
    image.src = "telva://127.0.0.1/app-icon.png";
  });
  // Many calls at once, allowed and refused, small and large (a large one crosses in two steps
  // and is answered after later small ones): each settles with its own answer.
  const many = [];
  for (let i = 0; i < 150; i++) {
    const args = i % 7 === 0 ? new Uint8Array(5000 + i) : { n: i };
    many.push(call(i % 3 === 0 ? "plugin:dialog|save" : "plugin:app|version", args));
  }
  r.many_wrong = (await Promise.all(many)).flatMap((answer, i) =>
      (i % 3 === 0 ? !answer.ok && answer.error === "Command plugin:dialog|save not allowed by ACL"
                   : answer.ok && answer.value === "0.2.0") ? [] : [[i, answer]]);
  // A page that replaces built-ins after its start: every call still settles with its answer,
  // small and large, allowed and refused.
  const replaced = [[String.prototype, ["slice", "charCodeAt", "charAt", "indexOf", "toUpperCase"]],
                    [Function.prototype, ["call", "apply", "bind"]], [Reflect, ["apply"]],
                    [JSON, ["parse", "stringify"]], [Array.prototype, ["push"]],
                    [EventTarget.prototype, ["dispatchEvent", "addEventListener", "removeEventListener"]]];
  const kept = [[CharacterData.prototype, "data", Object.getOwnPropertyDescriptor(CharacterData.prototype, "data")]];
  const broken = function () { throw new Error("replaced by the page"); };
  for (const [owner, names] of replaced) {
    for (const name of names) {
      kept[kept.length] = [owner, name, Object.getOwnPropertyDescriptor(owner, name)];
      Object.defineProperty(owner, name, { value: broken, configurable: true, writable: true });
    }
  }
  Object.defineProperty(CharacterData.prototype, "data", { get: broken, set: broken, configurable: true });
  const settled = await Promise.all([
    call("plugin:app|version", { n: 1 }),
    call("plugin:dialog|save", {}),
    call("plugin:app|version", new Uint8Array(100000)),
  ].map((answer) => Promise.race([answer, new Promise((resolve) => setTimeout(() => resolve("unsettled"), 5000))])));
  for (const [owner, name, descriptor] of kept) Object.defineProperty(owner, name, descriptor);
  r.with_replaced_builtins = settled;
  await report("allowed", r);
})();
</script>
"""

# One call waits long (a save panel left open) while many others come and go, one at a time and
# then many at once. The bridge's table of waiting calls is made by pushing onto fresh arrays,
# which reaches the accessors that a page puts on Array.prototype: accessors at the powers of two
# from 16 on (the table's first size) show how long a table has been made.
ONE_WAITING = COMMON + r"""
<script>
(async function () {
  let longest = 0;
  const indices = [];
  for (let index = 16; index <= 1 << 20; index *= 2) indices[indices.length] = index;
  for (const index of indices) {
    Object.defineProperty(Array.prototype, index, {
      configurable: true,
      get() { return undefined; },
      set(value) {
        longest = Math.max(longest, index + 1);
        Object.defineProperty(this, index, { value: value, writable: true, enumerable: true, configurable: true });
      },
    });
  }
  async function oneByOne(count) {
    let wrong = 0;
    for (let i = 0; i < count; i++) {
      const answer = await call("plugin:app|version", { n: i });
      if (!answer.ok || answer.value !== "0.2.0") wrong++;
    }
    return wrong;
  }
  const save = call("save_work_document", { name: "waiting.docx", bytes: [80, 75] });
  const r = {};
  r.alone_wrong = await oneByOne(2000);
  r.alone_longest = longest;
  // Made without pushing, which would reach the accessors.
  const burst = Array.from({ length: 40 }, (_, i) => call("plugin:app|version", { n: i }));
  r.burst_wrong = (await Promise.all(burst)).filter((answer) => !answer.ok || answer.value !== "0.2.0").length;
  r.burst_longest = longest;
  r.after_wrong = await oneByOne(2000);
  r.after_longest = longest;
  for (const index of indices) delete Array.prototype[index];
  await report("one-waiting", r);
  await report("one-waiting-save", await save);
})();
</script>
"""

# Calls that used to go unanswered, then the same after the page rewrites itself with
# document.open(), which erases every listener of the window and the document.
ODD = COMMON + r"""
<script>
async function oddCalls() {
  const cyclic = {};
  cyclic.self = cyclic;
  return {
    surrogate: await call("plugin:app|version\uD800", {}),
    nul: await call("plugin:app|version\u0000tail", {}),
    bigint_args: await call("save_company_connection", { contents: 1n }),
    cyclic_args: await call("save_company_connection", cyclic),
    refused_bigint: await call("plugin:dialog|save", 1n),
    version: await call("plugin:app|version", {}),
    zero_bytes: await call("plugin:app|version", new Uint8Array([0, 0, 0])),
    // Bodies large enough to travel apart from the call's head, once the shell has accepted it.
    large_bytes: await call("plugin:app|version", new Uint8Array(100000)),
    large_args: await call("save_company_connection", { contents: "x".repeat(20000) }),
    refused_large: await call("plugin:dialog|save", { text: "x".repeat(100000) }),
  };
}
(async function () {
  const before = await oddCalls();
  document.open();
  document.write("<p>rewritten</p>");
  document.close();
  const after = await oddCalls();
  await report("odd", { before: before, after: after });
})();
</script>
"""

# A same-origin srcdoc child rewrites the top document with document.open(): the top's address
# becomes about:srcdoc, while the committed page stays what it was. Every call made afterwards
# has to settle.
SRCDOC_WRITTEN = r"""<p>rewritten by the child</p>
<script>
(async function () {
  function settle(promise) {
    return Promise.race([
      promise.then((value) => ({ ok: true, value: value }), (error) => ({ ok: false, error: String(error) })),
      new Promise((resolve) => setTimeout(() => resolve("unsettled"), 5000)),
    ]);
  }
  const invoke = window.__bridge.invoke;
  const r = { href: location.href };
  r.version = await settle(invoke("plugin:app|version", {}));
  r.refused = await settle(invoke("plugin:dialog|save", {}));
  r.large_bytes = await settle(invoke("plugin:app|version", new Uint8Array(100000)));
  r.refused_large = await settle(invoke("plugin:dialog|save", { text: "x".repeat(100000) }));
  fetch("http://127.0.0.1:8892/report/srcdoc-open", { method: "POST", body: JSON.stringify(r), keepalive: true });
})();
</script>"""

SRCDOC_OPENER = r"""<script>
const written = WRITTEN;
const top_document = parent.document;
top_document.open();
top_document.write(written);
top_document.close();
</script>"""

SRCDOC_OPEN = r"""<iframe id="child"></iframe>
<script>
document.getElementById("child").srcdoc = OPENER;
</script>"""

REFUSED = COMMON + r"""
<script>
(async function () {
  await report("refused", {
    version: await call("plugin:app|version", {}),
    // Large bodies from a page that may call nothing: refused, their bodies never sent.
    large_bytes: await call("plugin:app|version", new Uint8Array(200000)),
    large_json: await call("save_work_document", { name: "a.docx", bytes: Array(100000).fill(80) }),
  });
  // A navigation to an allowed page starts; this page is still the committed one.
  location.href = "http://127.0.0.1:8892/slow-allowed";
  await report("refused-while-leaving", { version: await call("plugin:app|version", {}) });
})();
</script>
"""

SLOW_ALLOWED = COMMON + r"""
<script>
(async function () {
  await report("slow-allowed", { version: await call("plugin:app|version", {}) });
  location.href = "http://localhost:8892/slow-refused";
  await report("allowed-while-leaving", { version: await call("plugin:app|version", {}) });
})();
</script>
"""

SLOW_REFUSED = COMMON + r"""
<script>
(async function () {
  await report("slow-refused", { version: await call("plugin:app|version", {}) });
})();
</script>
"""


def page(html, delay=0):
    return html_page(html, delay, title="bridge")


def in_script(text):
    """A text as a script's string literal; inside a script element "</" would end it early."""
    return json.dumps(text).replace("</", "<\\/")


def body(opts):
    engine = {
        "locale": "en",
        "pages": {
            "/": page(TOP.replace("SRCDOC_FRAME", in_script(SRCDOC_FRAME))),
            "/frame": page(FRAME),
            "/one-waiting": page(ONE_WAITING),
            "/odd": page(ODD),
            "/srcdoc-open": page(SRCDOC_OPEN.replace("OPENER", in_script(
                SRCDOC_OPENER.replace("WRITTEN", in_script(SRCDOC_WRITTEN))))),
            "/refused": page(REFUSED),
            "/slow-allowed": page(SLOW_ALLOWED, delay=3),
            "/slow-refused": page(SLOW_REFUSED, delay=3),
        },
    }
    with Shell(opts, engine=engine, name="bridge") as shell:
        shell.start()
        window = shell.wait_for_window()

        def report(name):
            record = shell.wait_for_request("POST", "/report/" + name, timeout=30)
            return json.loads(record["body"])

        r = report("allowed")
        check(r["version"] == {"ok": True, "value": "0.2.0"}, f"plugin:app|version gave {r['version']}")
        check(r["version_bytes"] == {"ok": True, "value": "0.2.0"}, f"a raw byte body gave {r['version_bytes']}")
        check(r["dialog_save"] == {"ok": False, "error": "Command plugin:dialog|save not allowed by ACL"},
              f"plugin:dialog|save gave {r['dialog_save']}")
        check(r["tray_new"] == {"ok": False, "error": "plugin tray not found"}, f"plugin:tray|new gave {r['tray_new']}")
        check(r["unknown_bare"] == {"ok": False, "error": "Command Save_work_document not allowed by ACL"},
              f"an unlisted bare name gave {r['unknown_bare']}")
        # The raw message handler does not exist in the page's world: a message without the
        # key cannot even be sent from there.
        check(r["webkit"] == "undefined", f"the page sees window.webkit ({r['webkit']})")
        check(not r["alert_native"] and r["alert_result"] == "undefined", f"alert: {r}")
        check(r["confirm"] == "Command plugin:dialog|confirm not allowed by ACL", f"confirm gave {r['confirm']}")
        check(r["window_open"] == "null", f"window.open gave {r['window_open']}")
        check(r["blank_click_default_prevented"], "a target=_blank https link was not held back")
        check(r["telva_fetch"] == "failed", f"the http page read the application-page scheme: {r['telva_fetch']}")
        check(r["telva_image"] == "failed", "the http page loaded an image of the application-page scheme")
        check(r["many_wrong"] == [], f"calls made all at once were answered wrongly: {r['many_wrong'][:5]}")
        check(r["with_replaced_builtins"] == [{"ok": True, "value": "0.2.0"},
                                              {"ok": False, "error": "Command plugin:dialog|save not allowed by ACL"},
                                              {"ok": True, "value": "0.2.0"}],
              f"with built-ins replaced by the page, calls gave {r['with_replaced_builtins']}")

        # Subframes. Each one lacks the API of its own. Same-origin frames (a plain one and a
        # srcdoc one) can reach the top document, as the web's rules give them anyway: their
        # call is the top page's call. Cross-origin and sandboxed frames get nothing through.
        for kind in ("same", "srcdoc"):
            f = report("frame-" + kind)
            check(f["bridge"] == "undefined" and f["webkit"] == "undefined", f"{kind} frame has its own API: {f}")
            check(f["parent"] == "0.2.0", f"{kind} frame through the top document: {f}")
        for kind in ("cross", "sandboxed"):
            f = report("frame-" + kind)
            check(f["bridge"] == "undefined" and f["webkit"] == "undefined", f"{kind} frame has its own API: {f}")
            check(f["parent"] == "error: SecurityError", f"{kind} frame reached the top API: {f}")
            check(f["dispatch"].startswith("error:"), f"{kind} frame dispatched an event on the top window: {f}")

        check(len(shell.windows()) == 1, "a second window opened")
        shell.screenshot("bridge-page")

        # While one call waits, the table of waiting calls keeps its first 16 slots however many
        # calls pass it; 41 waiting at once make it longer, and it grows no further after them.
        shell.evaluate("location.href = 'http://127.0.0.1:8892/one-waiting'; true")
        r = report("one-waiting")
        check(r["alone_wrong"] == 0 and r["burst_wrong"] == 0 and r["after_wrong"] == 0,
              f"calls beside a waiting one were answered wrongly: {r}")
        check(r["alone_longest"] == 0, f"with one call waiting, 2000 calls made a table of {r['alone_longest']}+ slots")
        check(r["burst_longest"] > 16, f"41 calls waiting at once made no longer table (the page sees no table): {r}")
        check(r["after_longest"] == r["burst_longest"], f"the table grew after the calls at once had settled: {r}")
        panel = wait_until(lambda: shell.save_panels(window), 15, 0.2)
        check(panel, "no save panel for the waiting call")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(panel[0])], capture_output=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
        r = report("one-waiting-save")
        check(r == {"ok": True, "value": None}, f"the call that waited, cancelled, gave {r}")
        check(wait_until(lambda: not shell.save_panels(window), 10), "the save panel stayed open")

        shell.evaluate("location.href = 'http://127.0.0.1:8892/odd'; true")
        odd = report("odd")
        argument_error = ("invalid args `contents` for command `save_company_connection`: "
                          "command save_company_connection missing required key contents")
        for when in ("before", "after"):
            r = odd[when]
            check(r["surrogate"] == {"ok": False, "error": "Command plugin:app|version\ufffd not allowed by ACL"},
                  f"a key with a lone surrogate ({when} document.open) gave {r['surrogate']}")
            check(r["nul"] == {"ok": False, "error": "Command plugin:app|version\u0000tail not allowed by ACL"},
                  f"a key with a NUL ({when} document.open) gave {r['nul']}")
            for name in ("bigint_args", "cyclic_args"):
                check(r[name] == {"ok": False, "error": argument_error},
                      f"arguments that are not JSON ({name}, {when} document.open) gave {r[name]}")
            check(r["refused_bigint"] == {"ok": False, "error": "Command plugin:dialog|save not allowed by ACL"},
                  f"a refused key with arguments that are not JSON ({when} document.open) gave {r['refused_bigint']}")
            check(r["version"] == {"ok": True, "value": "0.2.0"}, f"{when} document.open: {r['version']}")
            check(r["zero_bytes"] == {"ok": True, "value": "0.2.0"}, f"{when} document.open: {r['zero_bytes']}")
            check(r["large_bytes"] == {"ok": True, "value": "0.2.0"}, f"{when} document.open: {r['large_bytes']}")
            check(r["large_args"] == {"ok": False, "error": "Invalid connection file"},
                  f"a large argument text ({when} document.open) gave {r['large_args']}")
            check(r["refused_large"] == {"ok": False, "error": "Command plugin:dialog|save not allowed by ACL"},
                  f"{when} document.open: {r['refused_large']}")

        # The srcdoc child's document.open() on the top: the document keeps its origin, and its
        # calls are still the committed page's.
        shell.evaluate("location.href = 'http://127.0.0.1:8892/srcdoc-open'; true")
        r = report("srcdoc-open")
        check(r["href"] == "about:srcdoc", f"the rewritten top document is at {r['href']}")
        check(r["version"] == {"ok": True, "value": "0.2.0"}, f"after the child's document.open: {r['version']}")
        check(r["large_bytes"] == {"ok": True, "value": "0.2.0"}, f"after the child's document.open: {r['large_bytes']}")
        for name in ("refused", "refused_large"):
            check(r[name] == {"ok": False, "error": "Command plugin:dialog|save not allowed by ACL"},
                  f"after the child's document.open, {name} gave {r[name]}")

        # The same page at http://localhost:8892 is not an allowed origin.
        shell.evaluate("location.href = 'http://localhost:8892/refused'; true")
        r = report("refused")
        check(r["version"] == {"ok": False, "error": "Command plugin:app|version not allowed by ACL"},
              f"localhost:8892 gave {r['version']}")
        check(r["large_bytes"] == {"ok": False, "error": "Command plugin:app|version not allowed by ACL"},
              f"a large byte body from localhost:8892 gave {r['large_bytes']}")
        check(r["large_json"] == {"ok": False, "error": "Command save_work_document not allowed by ACL"},
              f"large arguments from localhost:8892 gave {r['large_json']}")
        # Calls made while a navigation starts are judged against the page still committed.
        r = report("refused-while-leaving")
        check(r["version"] == {"ok": False, "error": "Command plugin:app|version not allowed by ACL"},
              f"a call from a refused page that is navigating to an allowed one gave {r['version']}")
        r = report("slow-allowed")
        check(r["version"] == {"ok": True, "value": "0.2.0"}, f"the allowed page after it gave {r['version']}")
        r = report("allowed-while-leaving")
        check(r["version"] == {"ok": True, "value": "0.2.0"},
              f"a call from an allowed page that is navigating to a refused one gave {r['version']}")
        r = report("slow-refused")
        check(r["version"] == {"ok": False, "error": "Command plugin:app|version not allowed by ACL"},
              f"the refused page after it gave {r['version']}")
        check(shell.stop() == 0, "the shell did not end with status 0")
        del window


run_test(body)
