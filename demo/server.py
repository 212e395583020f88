#!/usr/bin/env python3
"""The demo deployment's web server: portal, game page, loader module, server
information, revocation list and launcher update, all on the loopback host.

    demo/server.py SITE [--port N] [--port-file FILE] [--walk] [--slow-module S] [--log FILE]

SITE is a folder prepared by demo/deployment.py. The server binds 127.0.0.1
only, on port N (0, the default, takes a free one), writes the port it got to
FILE when asked, and serves until it is ended (SIGTERM or Ctrl+C). With
--walk the portal and the game's server list move on by themselves after a
few seconds, for unattended runs; a person clicks instead. --slow-module S
spreads the module's download over about S seconds, so that the loading
screen's progress can be seen.

Pages are templates: "{{ORIGIN}}" becomes this server's address, and the game
page's "{{SERVER_ID}}" / "{{SERVER_NAME}}" the server picked in the portal.
Every request is logged as one line "<METHOD> <path> <status> <bytes>".
"""
import argparse
import http.server
import json
import os
import re
import signal
import sys
import time
import urllib.parse

SERVERS = [("1", "Demo server 1"), ("2", "Demo server 2")]
# Served files: a fixed set of names, never a path taken from the request.
FILES = {
    "/loader/demogame.lod": ("loader/demogame.lod", "application/octet-stream"),
    "/loader/demogame.md5": ("loader/demogame.md5", "text/plain"),
    "/loader/revoked.bin": ("loader/revoked.bin", "application/octet-stream"),
    "/mc/mc.exe": ("mc/mc.exe", "application/octet-stream"),
    "/mc/mc.md5": ("mc/mc.md5", "text/plain"),
}
PAGES = {
    "/": "portal/index.html",
    "/portal/": "portal/index.html",
    "/game/play": "game/play.html",
    "/exit": "portal/exit.html",
}


def server_info(origin, server_id):
    """Server information as the launcher reads it (status "errno", user data
    under "data", the server list as an array of objects)."""
    current = dict(SERVERS).get(server_id, SERVERS[0][1])
    return {
        "errno": 0,
        "data": {
            "user_name": "Demo player",
            "current": current,
            "logout_url": origin + "/portal/",
            "gsurl": "",
            "servers": [
                {"server_name": name, "server_url": "%s/game/play?server_id=%s" % (origin, sid), "server_number": int(sid)}
                for sid, name in SERVERS
            ],
        },
    }


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "WexelDemo/1"

    def log_message(self, fmt, *args):  # one line per answer, see send()
        pass

    def send(self, status, body, kind):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        line = "%s %s %d %d\n" % (self.command, self.path, status, len(body))
        log = self.server.log
        log.write(line)
        log.flush()

    def send_slowly(self, body, kind, seconds):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.server.log.write("%s %s streaming %d\n" % (self.command, self.path, len(body)))
        self.server.log.flush()
        steps = 20
        size = max(1, (len(body) + steps - 1) // steps)
        for start in range(0, len(body), size):
            self.wfile.write(body[start:start + size])
            self.wfile.flush()
            time.sleep(seconds / steps)
        self.server.log.write("%s %s %d %d\n" % (self.command, self.path, 200, len(body)))
        self.server.log.flush()

    def origin(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def page(self, name, query):
        with open(os.path.join(self.server.site, name), encoding="utf-8") as f:
            text = f.read()
        sid = query.get("server_id", [SERVERS[0][0]])[0]
        if sid not in dict(SERVERS):
            sid = SERVERS[0][0]
        values = {
            "ORIGIN": self.origin(),
            "SERVER_ID": sid,
            "SERVER_NAME": dict(SERVERS)[sid],
            "WALK": self.server.walk_meta(name),
        }
        md5 = os.path.join(self.server.site, "loader", "demogame.md5")
        if os.path.exists(md5):
            with open(md5, encoding="ascii") as f:
                values["LIBMD5"] = f.read().strip()
        return re.sub(r"\{\{([A-Z0-9_]+)\}\}", lambda m: values.get(m.group(1), ""), text)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        try:
            if url.path in PAGES:
                body = self.page(PAGES[url.path], query).encode("utf-8")
                return self.send(200, body, "text/html; charset=utf-8")
            if url.path == "/serverinfo":
                sid = query.get("server_id", [""])[0]
                body = json.dumps(server_info(self.origin(), sid)).encode("utf-8")
                return self.send(200, body, "application/json")
            if url.path in FILES:
                name, kind = FILES[url.path]
                with open(os.path.join(self.server.site, name), "rb") as f:
                    body = f.read()
                if url.path == "/loader/demogame.lod" and self.server.slow > 0:
                    return self.send_slowly(body, kind, self.server.slow)
                return self.send(200, body, kind)
        except OSError:
            pass
        self.send(404, b"not found\n", "text/plain")

    do_HEAD = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def walk_meta(self, page):
        if not self.walk:
            return ""
        nexts = {"portal/index.html": "/game/play?server_id=1"}
        target = nexts.get(page)
        return '<meta http-equiv="refresh" content="4; url=%s">' % target if target else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("site")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--walk", action="store_true")
    parser.add_argument("--slow-module", type=float, default=0.0)
    parser.add_argument("--log")
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.site = os.path.abspath(args.site)
    server.walk = args.walk
    server.slow = max(0.0, args.slow_module)
    server.log = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("serving %s on http://127.0.0.1:%d/" % (server.site, port), file=sys.stderr, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
