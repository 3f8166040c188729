"""Pages write no file and cannot stop the window, tried from the engine's page and from a foreign
page (the same engine at http://localhost:8892, which the capability set does not allow), with
the home folder watched: an attachment in a hidden iframe, a link with a download attribute
clicked by script, every item of the context menu of a link chosen by a real right click, the
top frame sent to an attachment and to a file it cannot show, a file: address in an iframe; a
302 to a file: address in an iframe and in the top frame (WebKit's web process ends on it: the
window shows its page again and keeps answering); and the web process killed by a signal, on
the loader page and on pages after the hand-over (the window shows the page it was handed over
to again and the bridge answers)."""

import json
import os
import signal
import subprocess
import time

from harness import PAGE_SCRIPT, HomeWatch, Shell, check, html_page, run_test, wait_until

ENGINE = "http://127.0.0.1:8892"
FOREIGN = "http://localhost:8892"
SENTINEL_TEXT = "the user's own file\n"
# Files a download would create or replace: the names the engine's answers suggest.
HOME_FILES = ["raw2.txt", "linked.bin", "sentinel.txt", "Downloads/raw2.txt", "Downloads/linked.bin"]

DOWNLOADS = PAGE_SCRIPT + r"""
<a id="link" href="/linked.bin" style="position: fixed; left: 0; top: 0; width: 600px; height: 300px;
   font-size: 60px; display: block; background: #ddd">a linked file</a>
<a id="download" href="/raw2.txt" download="raw2.txt">download</a>
<script>
(async function () {
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  frame.src = "/attachment";
  document.body.appendChild(frame);
  document.getElementById("download").click();
  const file = document.createElement("iframe");
  file.src = "file:///etc/passwd";
  document.body.appendChild(file);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await report("downloads-" + location.host, { version: await call("plugin:app|version", {}) });
})();
</script>
"""

CALLER = PAGE_SCRIPT + r"""
<script>
(async function () {
  await report("caller", { href: location.href, version: await call("plugin:app|version", {}) });
})();
</script>
"""

# How long a redirect to a file: address may take to end the web process, if it does.
REDIRECT_SETTLE = 5.0
# How long a spare web process may take to start.
SPARE_PROCESS_START = 2.0
ALLOWED = {"ok": True, "value": "0.2.0"}
REFUSED = {"ok": False, "error": "Command plugin:app|version not allowed by ACL"}


def engine_config(health_delay=0):
    attachment = {"body": "attachment body\n", "type": "text/plain",
                  "headers": {"Content-Disposition": 'attachment; filename="raw2.txt"'}}
    return {
        "locale": "en",
        "health_delay": health_delay,
        "pages": {
            "/": html_page(CALLER),
            "/caller": html_page(CALLER),
            "/downloads": html_page(DOWNLOADS, title="downloads"),
            "/attachment": attachment,
            "/raw2.txt": {"body": "downloaded\n", "type": "application/octet-stream"},
            "/linked.bin": {"body": "linked\n", "type": "application/octet-stream"},
            "/redirect-to-file": {"status": 302, "location": "file:///etc/passwd"},
            "/redirect-frame": html_page('<iframe src="/redirect-to-file"></iframe>'),
        },
    }


def prepare_home(shell):
    """The user's own files under the names a download would take; a watch on the whole home
    folder except the caches (the toolkit's and WebKit's) and the web engine's data folder."""
    for folder in ("Downloads", ".cache", ".local/share", ".config"):
        os.makedirs(os.path.join(shell.home, folder))
    for name in HOME_FILES:
        with open(os.path.join(shell.home, name), "w") as f:
            f.write(SENTINEL_TEXT)
    return HomeWatch(shell.home, skip=[".local/share/com.wendmark.telvaapp", ".cache"])


def check_home(shell, watch, when):
    changes = watch.changes()
    check(not changes, f"{when}: files changed in the home folder: {changes}")
    for name in HOME_FILES:
        with open(os.path.join(shell.home, name)) as f:
            check(f.read() == SENTINEL_TEXT, f"{when}: ~/{name} was changed")
    extra = sorted(set(os.listdir(shell.home)) - {"raw2.txt", "linked.bin", "sentinel.txt", "Downloads", ".local",
                                                   ".cache", ".config", "Documents"})
    check(not extra, f"{when}: new entries in the home folder: {extra}")


def menu_bar_height(shell, window):
    return shell.geometry(window)[1] - shell.evaluate("innerHeight")


# The link's context menu opens at the pointer; its rows are this far apart, the first this
# far below the pointer. WebKit's menu for a link: Open Link, Open Link in New Window, then
# (without the fix) Download Linked File, then Copy Link Location.
MENU_FIRST_ROW = 21
MENU_ROW = 30
MENU_ROWS = 3


def right_click_menu_items(shell, window, menu_bar):
    """Chooses each of the first rows of the link's context menu, each after a new real right
    click on the link."""
    x, y = 200, menu_bar + 100
    for row in range(MENU_ROWS):
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "3"], check=True)
        time.sleep(0.7)
        if row == 0:
            shell.screenshot("page-files-context-menu")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x + 60),
                        str(y + MENU_FIRST_ROW + MENU_ROW * row), "click", "1"], check=True)
        time.sleep(1.0)
        # An item that opens the link tries to leave the page; it stays, as the view cannot
        # show the linked file.
        check(shell.evaluate("location.pathname") == "/downloads", f"row {row} of the context menu left the page")


def downloads_and_files(opts):
    with Shell(opts, engine=engine_config(), name="page-files") as shell:
        watch = prepare_home(shell)
        shell.start()
        window = shell.wait_for_window()
        check(shell.report("caller")["version"] == ALLOWED, "the engine's page got no answer")
        menu_bar = menu_bar_height(shell, window)

        for origin, answer in ((ENGINE, ALLOWED), (FOREIGN, REFUSED)):
            host = origin.split("//", 1)[1]
            before = time.time()
            shell.evaluate(f"location.href = '{origin}/downloads'; true")
            r = shell.report("downloads-" + host, after=before)
            check(r["version"] == answer, f"{host}: the bridge after the downloads answered {r['version']}")
            check(shell.evaluate("location.href") == origin + "/downloads", f"{host}: the page was left")
            # The page's own web process, which nothing below may end.
            web = shell.web_processes()
            check_home(shell, watch, f"{host}, attachment and download link")

            right_click_menu_items(shell, window, menu_bar)
            check_home(shell, watch, f"{host}, context menu")

            # The top frame itself: an attachment, a file it cannot show.
            for path in ("/attachment", "/raw2.txt"):
                shell.evaluate(f"location.href = '{origin}{path}'; true")
                time.sleep(1.0)
                check(shell.evaluate("location.href") == origin + "/downloads",
                      f"{host}: the top frame left the page for {path}")
            check(shell.web_processes() == web, f"{host}: web processes changed: {web} to {shell.web_processes()}")
            check_home(shell, watch, f"{host}, top frame")

        # A 302 to a file: address, in an iframe and in the top frame, from the engine's page
        # and from a foreign one: the window shows the page it was handed over to again.
        # WebKit may end the web process on it (the window then shows that page again) or stay.
        def reports_after(since, href=None):
            found = [json.loads(r["body"]) for r in shell.engine_requests()
                     if r["method"] == "POST" and r["path"] == "/report/caller" and r["time"] > since]
            return [r for r in found if href is None or r["href"] == href]

        for origin in (ENGINE, FOREIGN):
            for path in ("/redirect-frame", "/redirect-to-file"):
                before = time.time()
                shell.evaluate(f"location.href = '{origin}{path}'; true")
                shell.wait_for_request("GET", "/redirect-to-file", where=lambda r: r["time"] > before)
                wait_until(lambda: reports_after(before), REDIRECT_SETTLE)
                for r in reports_after(before):
                    check(r == {"href": ENGINE + "/", "version": ALLOWED}, f"after {origin}{path} the page reported {r}")
                # The window answers.
                before = time.time()
                shell.evaluate(f"location.href = '{ENGINE}/caller'; true")
                answered = wait_until(lambda: reports_after(before, ENGINE + "/caller"), 30)
                check(answered and answered[0]["version"] == ALLOWED, f"after {origin}{path}: {answered}")
        check_home(shell, watch, "redirects to file:")
        check(shell.stop() == 0, "the shell did not end with status 0")
        watch.close()


def kill_web_processes(shell):
    """Kills the web processes that served the page shown now (it has reported, so its process
    has long finished starting); their pids. A spare one that WebKit starts after a page has
    changed process is spared: killed while it is still being started, it takes the shell down
    with it (WebKit ends on a short read of the new process's pid)."""
    serving = shell.web_processes()
    time.sleep(SPARE_PROCESS_START)
    web = [pid for pid in shell.web_processes() if pid in serving]
    check(web, "no web process")
    for pid in web:
        os.kill(pid, signal.SIGKILL)
    return web


def killed_web_process(opts):
    # The engine's first health answer waits, so the loader page is on screen when its web
    # process is killed.
    with Shell(opts, engine=engine_config(health_delay=6), name="page-files-killed") as shell:
        shell.start()
        shell.wait_for_window()
        shell.wait_for_request("GET", "/api/health")
        check(shell.evaluate("location.href").startswith("telva://"), "the loader page is not shown")
        web = kill_web_processes(shell)
        check(wait_until(lambda: shell.web_processes() and not set(shell.web_processes()) & set(web), 10),
              "no new web process for the loader")
        check(wait_until(lambda: len([r for r in shell.engine_requests() if r["path"] == "/api/health"]) >= 2, 15),
              "the loader did not come back and ask the engine again")
        # The loader still hands the window over.
        r = shell.report("caller")
        check(r == {"href": ENGINE + "/", "version": ALLOWED}, f"after the reloaded loader the page reported {r}")

        # Killed on the engine's page, and on a foreign page reached from it: the engine's page
        # comes back, in a new web process, and its calls are answered.
        for origin in (ENGINE, FOREIGN):
            before = time.time()
            shell.evaluate(f"location.href = '{origin}/caller'; true")
            r = shell.report("caller", after=before)
            check(r["href"] == origin + "/caller", f"the window did not show {origin}/caller: {r}")
            before = time.time()
            web = kill_web_processes(shell)
            # The page the loader handed over to comes back and its call is answered.
            r = shell.report("caller", after=before)
            check(r == {"href": ENGINE + "/", "version": ALLOWED}, f"killed on {origin}: the page reported {r}")
            check(not set(shell.web_processes()) & set(web), f"killed on {origin}: a killed web process is listed")
        check(shell.stop() == 0, "the shell did not end with status 0")


def body(opts):
    downloads_and_files(opts)
    killed_web_process(opts)


run_test(body)
