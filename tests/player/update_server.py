# A local HTTP server for the update check: serves the files of the folder
# given as the first argument on 127.0.0.1.  A file NAME.redirect makes
# NAME answer 302 to the address it holds.  With a certificate and key as
# second and third arguments it serves the same folder over TLS as well.
# Prints "port N" (and "tlsport N") first, then "PATH USER-AGENT" for every
# request.
import http.server
import os
import ssl
import sys
import threading

root = sys.argv[1]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def do_GET(self):
        target = os.path.join(root, self.path.lstrip("/")) + ".redirect"
        if os.path.isfile(target):
            with open(target) as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, format, *args):
        if format.startswith('"%s"'):  # one line a request, not the errors
            print(self.path, self.headers.get("User-Agent"), flush=True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
if len(sys.argv) > 3:
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    print("tlsport %d" % tls.server_address[1], flush=True)
    threading.Thread(target=tls.serve_forever, daemon=True).start()
server.serve_forever()
