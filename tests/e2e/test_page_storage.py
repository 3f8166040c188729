"""A page cannot fill the disk: a foreign page writes 1 MiB values into IndexedDB in a loop, with
no click, until the storage takes no more. The home folder is a small file system of its own
(a tmpfs, as root), so the share of the disk that bounds an origin's storage is reached in
moments. The writes stop there and the disk keeps its room. Prints the figures it measured."""

import os
import subprocess
import time

from harness import PAGE_SCRIPT, Shell, check, html_page, run_test, wait_until

FOREIGN = "http://localhost:8892"
HOME_SIZE = 256 * 1024 * 1024
# The storage stops an origin well before the disk is full.
MOST_USED = 0.7
# The writes count as stopped when the disk's use has not grown for this long.
STILL = 5.0
LONGEST = 120.0

FILL = PAGE_SCRIPT + r"""
<script>
const CHUNK = 1 << 20;
function put(db, key, value) {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction("values", "readwrite");
    transaction.objectStore("values").put(value, key);
    transaction.oncomplete = resolve;
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}
(async function () {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open("fill", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("values");
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const bytes = new Uint8Array(CHUNK);
  for (let i = 0; ; i++) {
    bytes[0] = i & 255;
    bytes[1] = i >> 8;
    try {
      await put(db, i, bytes.slice());
    } catch (failure) {
      await report("refused", { written: i * CHUNK, error: failure ? failure.name : "aborted" });
      return;
    }
  }
})();
</script>
"""


def used_bytes(path):
    stats = os.statvfs(path)
    return (stats.f_blocks - stats.f_bfree) * stats.f_frsize


def body(opts):
    if os.geteuid() != 0:
        print("SKIP: the small home file system needs root")
        return
    engine = {"locale": "en", "pages": {"/": html_page("<p>engine page</p>"), "/fill": html_page(FILL)}}
    with Shell(opts, engine=engine, name="page-storage") as shell:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={HOME_SIZE},mode=0700", "tmpfs", shell.home], check=True)
        try:
            shell.start()
            shell.wait_for_window()
            check(wait_until(lambda: shell.evaluate("location.pathname") == "/", 20), "no engine page")
            start = time.monotonic()
            shell.evaluate(f"location.href = '{FOREIGN}/fill'; true")
            used, since = used_bytes(shell.home), time.monotonic()
            while time.monotonic() - since < STILL and time.monotonic() - start < LONGEST:
                time.sleep(0.5)
                now = used_bytes(shell.home)
                if now != used:
                    used, since = now, time.monotonic()
            refused = [r for r in shell.engine_requests() if r["path"] == "/report/refused"]
            print(f"a foreign page's IndexedDB writes stopped after {since - start - STILL + STILL:.1f} s with "
                  f"{used / 2**20:.1f} MiB of the {HOME_SIZE / 2**20:.0f} MiB home file system used "
                  f"({used / HOME_SIZE:.0%}); the page saw {refused[0]['body'] if refused else 'no error'}")
            check(time.monotonic() - since >= STILL, f"the writes went on for {LONGEST} s")
            check(used <= MOST_USED * HOME_SIZE, f"the page filled {used} bytes of {HOME_SIZE}")
            check(shell.stop() == 0, "the shell did not end with status 0")
        finally:
            if shell.process and shell.process.poll() is None:
                shell.process.kill()
                shell.process.wait()
            subprocess.run(["umount", "--lazy", shell.home])


run_test(body)
