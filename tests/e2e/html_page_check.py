#!/usr/bin/env python3
"""Loads a file list page in headless Chromium (through chromedriver, the
WebDriver protocol spoken with the standard library), types each query into
the search box and prints, per query, one JSON line: the query, the names of
the rows a reader sees, the match count shown and the filter's time.

  html_page_check.py PAGE [--screenshot PNG] [--bench] QUERY...

With --bench the rows are not listed (only counted), for pages of 100 000
files, and each query is typed three times and timed to the frame after it. Exits 2 when the browser cannot be driven."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.read().decode(errors='replace')[:500]}")

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def script(self, code, *args):
        return self.s("POST", "/execute/sync", {"script": code, "args": list(args)})

    def script_async(self, code, *args):
        return self.s("POST", "/execute/async", {"script": code, "args": list(args)})


# Waits for two animation frames, so that a filter requested by typing has run
# and the page has been laid out once after it.
AFTER_FRAMES = "var done=arguments[arguments.length-1];" \
               "requestAnimationFrame(function(){requestAnimationFrame(function(){done(true);});});"

# One query typed as a reader types it (an input event), timed to the frame
# after the filtered one: the filter's own time and the time until the page
# has been drawn with its result.
TIMED_QUERY = """
var done=arguments[arguments.length-1],q=document.getElementById('q');q.value=arguments[0];
var t0=performance.now();q.dispatchEvent(new Event('input'));
requestAnimationFrame(function(){requestAnimationFrame(function(){
 done({frame_ms:performance.now()-t0,filter_ms:window.pelloxFilterMs,
       count:document.getElementById('count').textContent});});});
"""

# What a reader sees: the names of the file rows that are visible, and the
# count. While the results panel shows, it covers the areas' tables.
VISIBLE = """
var res=document.getElementById('results'),covered=res&&!res.hidden;
var rows=document.querySelectorAll('tbody tr:not(.c)'),names=[],n=0;
for(var i=0;i<rows.length;i++){if(rows[i].checkVisibility()&&!(covered&&rows[i].closest('main'))){n++;
 if(!arguments[0])names.push(rows[i].querySelector('td.n').textContent);}}
return {names:names,visible:n,count:document.getElementById('count').textContent,title:document.title,
        filter_ms:window.pelloxFilterMs};
"""


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    page = os.path.abspath(args.pop(0))
    screenshot = None
    bench = False
    queries = []
    while args:
        a = args.pop(0)
        if a == "--screenshot":
            screenshot = args.pop(0)
        elif a == "--bench":
            bench = True
        else:
            queries.append(a)
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print(f"html_page_check: {tool} is not installed", file=sys.stderr)
            return 2

    port = free_port()
    profile = tempfile.mkdtemp(prefix="pellox-chromium-")
    log = open(os.path.join(profile, "chromedriver.log"), "w")
    server = subprocess.Popen([CHROMEDRIVER, f"--port={port}"], stdin=subprocess.DEVNULL,
                              stdout=log, stderr=subprocess.STDOUT)
    driver = Driver(port)
    try:
        for _ in range(100):
            try:
                if driver.call("GET", "/status", timeout=2).get("ready"):
                    break
            except (OSError, RuntimeError):
                pass
            time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": CHROMIUM,
            "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={profile}/data", "--window-size=1200,900"]}}}}
        driver.session = driver.call("POST", "/session", caps)["sessionId"]
        driver.s("POST", "/timeouts", {"script": 60000, "pageLoad": 120000})
        started = time.monotonic()
        driver.s("POST", "/url", {"url": "file://" + page})
        driver.script_async(AFTER_FRAMES)
        load_ms = (time.monotonic() - started) * 1000
        box = driver.s("POST", "/element", {"using": "css selector", "value": "#q"})[W3C_ELEMENT]
        result = driver.script(VISIBLE, bench)
        result.update(query="", load_ms=round(load_ms, 1))
        print(json.dumps(result), flush=True)
        for q in queries:
            if bench:
                for rnd in range(3):
                    result = driver.script_async(TIMED_QUERY, q)
                    result.update(query=q, round=rnd + 1)
                    print(json.dumps(result), flush=True)
                continue
            driver.s("POST", f"/element/{box}/clear", {})
            driver.s("POST", f"/element/{box}/value", {"text": q})
            driver.script_async(AFTER_FRAMES)
            result = driver.script(VISIBLE, bench)
            result.update(query=q)
            print(json.dumps(result), flush=True)
        if screenshot:
            # The page as it first shows, with the search box empty (clearing
            # the box sends no input event: the page's own filter is called).
            driver.s("POST", f"/element/{box}/clear", {})
            driver.script("window.pelloxFilter('');")
            driver.script_async(AFTER_FRAMES)
            png = base64.b64decode(driver.s("GET", "/screenshot"))
            with open(screenshot, "wb") as f:
                f.write(png)
        return 0
    except (OSError, RuntimeError, KeyError, TypeError) as e:
        print(f"html_page_check: {e}", file=sys.stderr)
        return 2
    finally:
        if driver.session:
            try:
                driver.call("DELETE", f"/session/{driver.session}", timeout=30)
            except (OSError, RuntimeError):
                pass
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
