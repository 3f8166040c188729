"""The updater's HTTPS module: a start of the shell does not load libcurl; the first check loads
it from beside the executable (and answers that the server cannot be reached: there is no network
here); without the module beside the shell, the check answers why it could not be loaded, and the
shell goes on."""

import os

from harness import HTTPS_MODULE, Shell, check, run_test, wait_until

ENGINE = {"locale": "en", "pages": {"/": {"body": "<!DOCTYPE html><title>engine</title><p>engine page</p>"}}}
MANIFEST_FAILED = "Could not fetch the release manifest: "


def loads_curl(shell):
    with open(f"/proc/{shell.process.pid}/maps") as f:
        return any("libcurl" in line for line in f)


def on_engine_page(shell):
    shell.wait_for_request("GET", "/")
    check(wait_until(lambda: shell.evaluate("location.href") == "http://127.0.0.1:8892/", 10),
          "the window does not show the engine's page")


def update_check(shell):
    """Calls plugin:updater|check from the engine's page; answers {"ok": ..., "value"/"error": ...}."""
    shell.evaluate('window.__check = null; window.__bridge.invoke("plugin:updater|check", {}).then('
                   'v => { window.__check = { ok: true, value: v }; }, '
                   'e => { window.__check = { ok: false, error: String(e) }; }); 0')
    answer = wait_until(lambda: shell.evaluate("window.__check"), 60, 0.5)
    check(answer, "the check was not answered")
    return answer


def body(opts):
    with Shell(opts, engine=ENGINE, name="updater-module") as shell:
        check(os.path.exists(os.path.join(shell.app_dir, HTTPS_MODULE)), f"{HTTPS_MODULE} is not beside the shell")
        shell.start()
        on_engine_page(shell)
        check(not loads_curl(shell), "libcurl is loaded before the first check")
        answer = update_check(shell)
        check(answer == {"ok": False, "error": MANIFEST_FAILED + "could not reach the server"},
              f"the check answered {answer}")
        check(loads_curl(shell), "the check did not load libcurl")
        check(shell.stop() == 0, "the shell did not end with status 0")

    with Shell(opts, engine=ENGINE, name="updater-module-missing") as shell:
        os.remove(os.path.join(shell.app_dir, HTTPS_MODULE))
        shell.start()
        on_engine_page(shell)
        answer = update_check(shell)
        reason = MANIFEST_FAILED + "the transfer module could not be loaded: "
        check(not answer["ok"] and answer["error"].startswith(reason) and HTTPS_MODULE in answer["error"],
              f"the check answered {answer}")
        # The shell goes on: a second call is answered the same way.
        check(update_check(shell) == answer, "a second check was answered otherwise")
        check(not loads_curl(shell), "libcurl is loaded without the module")
        check(shell.stop() == 0, "the shell did not end with status 0")


run_test(body)
