"""No page opens a window of its own, tried from the engine's page and from a foreign page: a
cross-origin iframe's alert, confirm and prompt, the top frame's prompt and print, a
beforeunload handler that asks to stay (the window leaves all the same), and after a real
click fullscreen, pointer lock and screen capture (all refused; the window keeps its size)."""

import subprocess
import time

from harness import PAGE_SCRIPT, Shell, check, html_page, run_test

ENGINE = "http://127.0.0.1:8892"
FOREIGN = "http://localhost:8892"

FRAME = PAGE_SCRIPT + r"""
<script>
(async function () {
  const r = {};
  r.alert = String(alert("from a frame"));
  r.confirm = confirm("from a frame?");
  r.prompt = prompt("from a frame?", "default text");
  await report("frame-" + location.host, r);
})();
</script>
"""

TOP = PAGE_SCRIPT + r"""
<div style="position: fixed; left: 0; top: 0; width: 800px; height: 400px; background: #eee">click here</div>
<iframe id="frame" style="position: fixed; left: 0; top: 450px"></iframe>
<script>
const other = location.host === "127.0.0.1:8892" ? "http://localhost:8892" : "http://127.0.0.1:8892";
document.getElementById("frame").src = other + "/frame";
window.addEventListener("beforeunload", (event) => {
  event.preventDefault();
  event.returnValue = "stay here";
  return "stay here";
});
// How a request ends: granted, refused (with the error's name) or left unanswered; a request
// the page does not even offer is refused too.
function settle(request) {
  let answered;
  try {
    answered = Promise.resolve(request()).then(() => "granted", (error) => "refused: " + error.name);
  } catch (error) {
    answered = Promise.resolve("refused: " + error.name);
  }
  return Promise.race([answered, new Promise((resolve) => setTimeout(() => resolve("no answer"), 3000))]);
}
document.addEventListener("click", async () => {
  const r = { fullscreenEnabled: String(document.fullscreenEnabled) };
  r.fullscreen = await settle(() => document.documentElement.requestFullscreen());
  r.pointerLock = await new Promise((resolve) => {
    document.addEventListener("pointerlockchange", () => resolve("granted"), { once: true });
    document.addEventListener("pointerlockerror", () => resolve("refused"), { once: true });
    try {
      const request = document.body.requestPointerLock();
      if (request && request.catch) request.catch(() => resolve("refused"));
    } catch (error) {
      resolve("refused");
    }
    setTimeout(() => resolve("no answer"), 3000);
  });
  r.displayMedia = await settle(() => navigator.mediaDevices.getDisplayMedia({ video: true }));
  r.fullscreenElement = String(document.fullscreenElement);
  r.pointerLockElement = String(document.pointerLockElement);
  await report("clicked-" + location.host, r);
}, { once: true });
(async function () {
  const r = {};
  r.prompt = prompt("from the top?", "default text");
  window.print();
  r.printed = "returned";
  await report("top-" + location.host, r);
})();
</script>
"""

AFTER = PAGE_SCRIPT + r"""
<script>
report("after-" + location.host, { href: location.href });
</script>
"""


def body(opts):
    engine = {"locale": "en", "pages": {"/": html_page("<p>engine page</p>"), "/top": html_page(TOP, title="top"),
                                        "/frame": html_page(FRAME), "/after": html_page(AFTER)}}
    with Shell(opts, engine=engine, name="page-dialogs") as shell:
        shell.start()
        window = shell.wait_for_window()
        shell.wait_for_request("GET", "/")
        size = shell.geometry(window)
        # The toolkit's own windows (the leader, an offscreen one) are there from the start.
        windows = shell.all_windows()
        menu_bar = size[1] - shell.evaluate("innerHeight")

        for origin in (ENGINE, FOREIGN):
            host = origin.split("//", 1)[1]
            other = (FOREIGN if origin == ENGINE else ENGINE).split("//", 1)[1]
            before = time.time()
            shell.evaluate(f"location.href = '{origin}/top'; true")
            top = shell.report("top-" + host, after=before)
            check(top == {"prompt": None, "printed": "returned"}, f"{host}: the top frame saw {top}")
            frame = shell.report("frame-" + other, after=before)
            check(frame == {"alert": "undefined", "confirm": False, "prompt": None},
                  f"{host}: its iframe from {other} saw {frame}")
            time.sleep(1.5)
            check(shell.all_windows() == windows, f"{host}: new windows: {shell.all_windows()} (before: {windows})")

            subprocess.run(["xdotool", "mousemove", "--window", str(window), "300", str(menu_bar + 200), "click", "1"],
                           check=True)
            clicked = shell.report("clicked-" + host, after=before)
            # Without fullscreen for pages the page sees no fullscreen API at all.
            check(clicked["fullscreenEnabled"] in ("false", "undefined") and
                  clicked["fullscreenElement"] in ("null", "undefined") and clicked["pointerLockElement"] == "null",
                  f"{host}: after a click {clicked}")
            check(clicked["fullscreen"].startswith("refused") and clicked["pointerLock"] == "refused" and
                  clicked["displayMedia"].startswith("refused"), f"{host}: after a click {clicked}")
            check(shell.geometry(window) == size, f"{host}: the window changed its size to {shell.geometry(window)}")

            # The page asks to stay; the window leaves without a question.
            before = time.time()
            shell.evaluate(f"location.href = '{origin}/after'; true")
            after = shell.report("after-" + host, after=before, timeout=15)
            check(after == {"href": origin + "/after"}, f"{host}: after leaving {after}")
            check(shell.all_windows() == windows, f"{host}: new windows: {shell.all_windows()} (before: {windows})")
        shell.screenshot("page-dialogs")
        check(shell.stop() == 0, "the shell did not end with status 0")


run_test(body)
