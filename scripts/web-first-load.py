#!/usr/bin/env python3
"""web-first-load.py URL [RUNS]: what a player's first visit costs, measured in Debian's chromium (headless,
WebGL 2 on swiftshader, a fresh profile and no cache each run) through the DevTools protocol: the bytes
that came over the network until the first frame was drawn (bodies as sent, compressed where the server
compressed them, with their headers) and the time from the page beginning to load to its first frame.
Prints each run, each file of the first one (its size as sent, its encoding) and the median of the runs.
A measurement, not a check: it exits non-zero only when the page draws no frame.
Serve the folder as it is published, e.g. scripts/web-serve.py build-web/site PORT."""
import importlib.util
import json
import os
import statistics
import sys
import tempfile
import time

located = importlib.util.spec_from_file_location("web_page_check", os.path.join(os.path.dirname(__file__), "web-page-check.py"))
page_check = importlib.util.module_from_spec(located)
located.loader.exec_module(page_check)


def run(url):
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "profile"))
        b = page_check.Browser(os.path.join(tmp, "profile"))
        try:
            target = next(t for t in b.call("Target.getTargets", session=False)["targetInfos"] if t["type"] == "page")
            b.session = b.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                               session=False)["sessionId"]
            b.call("Network.enable")
            b.call("Network.setCacheDisabled", {"cacheDisabled": True})
            b.call("Page.navigate", {"url": url})
            deadline = time.time() + 60
            first = None
            while time.time() < deadline:
                f = json.loads(b.evaluate("JSON.stringify(window.skyloopFrames || null)") or "null")
                if f and f["first"]:
                    first = f["first"][0]
                    break
                time.sleep(0.05)
            if first is None:
                raise SystemExit("web-first-load: the page drew no frame within 60 s")
            time.sleep(1)  # anything still on its way
            b.evaluate("1")
            files = {}
            for e in b.events:
                p = e.get("params", {})
                if e.get("method") == "Network.responseReceived":
                    r = p["response"]
                    headers = {k.lower(): v for k, v in r.get("headers", {}).items()}
                    if not r["url"].startswith("http"):
                        continue  # a data: or blob: address, nothing over the network
                    files[p["requestId"]] = {"url": r["url"], "encoding": headers.get("content-encoding", "none"),
                                             "bytes": 0}
                elif e.get("method") == "Network.loadingFinished" and p["requestId"] in files:
                    files[p["requestId"]]["bytes"] = p["encodedDataLength"]
            return first, list(files.values())
        finally:
            b.close()


def main():
    url = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    firsts, totals = [], []
    for i in range(runs):
        first, files = run(url)
        total = sum(f["bytes"] for f in files)
        firsts.append(first)
        totals.append(total)
        print(f"web-first-load: run {i + 1}: first frame {first:.0f} ms after the page began to load; "
              f"{total / 1e6:.2f} MB over the network, {len(files)} files")
        if i == 0:
            for f in sorted(files, key=lambda f: -f["bytes"]):
                print(f"  {f['bytes'] / 1e6:8.3f} MB  {f['encoding']:5}  {f['url'].rsplit('/', 1)[-1] or '/'}")
    print(f"web-first-load: median of {runs}: first frame {statistics.median(firsts):.0f} ms, "
          f"{statistics.median(totals) / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
