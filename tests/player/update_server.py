# A local HTTP server for the update check: serves the files of the folder
# given as the first argument on 127.0.0.1, prints "port N" first and then
# "PATH USER-AGENT" for every request.
import http.server
import sys

root = sys.argv[1]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, format, *args):
        if format.startswith('"%s"'):  # one line a request, not the errors
            print(self.path, self.headers.get("User-Agent"), flush=True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
