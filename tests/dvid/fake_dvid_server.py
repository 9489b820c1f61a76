#!/usr/bin/python3
"""A DVID server in a process of its own, for the DVID client's tests.

Usage: fake_dvid_server.py FOLDER

FOLDER holds "routes.json", a map from a request (its path, and its query
without the "u" and "app" parameters, as "path?query") to the name of a file
in FOLDER whose bytes are the answer's body. Every other request gets 404.
The server listens on 127.0.0.1 at a port the system chooses and prints
"port N" on a line of its own once it accepts connections. Python's
standard library only.
"""
import http.server
import json
import os
import sys
import urllib.parse


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "routes.json"), encoding="utf-8") as routes_file:
        routes = json.load(routes_file)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            parsed = urllib.parse.urlsplit(self.path)
            query = [(key, value) for key, value in urllib.parse.parse_qsl(parsed.query, keep_blank_values=True)
                     if key not in ("u", "app")]
            key = parsed.path + ("?" + "&".join(k + "=" + v for k, v in query) if query else "")
            name = routes.get(key)
            if name is None:
                body, status = b"no route " + key.encode(), 404
            else:
                with open(os.path.join(folder, name), "rb") as answer:
                    body, status = answer.read(), 200
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
