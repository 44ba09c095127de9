#!/usr/bin/python3
"""A small Internet-radio server on 127.0.0.1 for the URL-stream tests.

Usage: icy_server.py AUDIO_FILE   (prints the port, then serves until killed)

Paths (query: rate=bytes/s pacing, metaint=n, titles=A,,B (one per metadata
block, empty = a zero-length block), raw=1 (each title is the block's whole
text, not wrapped in StreamTitle='...';), close=bytes to send before dropping):
  /icy.mp3    "ICY 200 OK" with icy-name/icy-br and metadata when asked
  /http.mp3   "HTTP/1.0 200 OK" with icy-name and metadata (as icecast)
  /plain.mp3  "HTTP/1.0 200 OK", no ICY headers, no metadata
  /list.pls, /list.m3u  playlists pointing at /icy.mp3
  /redirect   302 to /icy.mp3
  /stall      headers, some audio, then nothing
  /trickle    "ICY 200 OK", then one byte of audio every 2 s (headers=1: the
              headers too)
  /silent     accepts and never answers
  /page.html  an HTML page
  anything else: 404
A path of non-ASCII characters arrives percent-encoded: /%C3%A9t%C3%A9.mp3
serves like /plain.mp3.
"""
import socketserver
import sys
import time
import urllib.parse

AUDIO = b""


def meta_block(text, whole=False):
    if text is None:
        return b"\x00"
    raw = (text if whole else "StreamTitle='%s';StreamUrl='';" % text).encode("utf-8")
    n = (len(raw) + 15) // 16
    return bytes([n]) + raw.ljust(n * 16, b"\x00")


class Handler(socketserver.StreamRequestHandler):
    def send(self, data, rate):
        step = 2048
        for i in range(0, len(data), step):
            self.wfile.write(data[i:i + step])
            self.wfile.flush()
            if rate:
                time.sleep(len(data[i:i + step]) / rate)

    def handle(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def serve(self):
        request = self.rfile.readline().decode("latin-1").split()
        headers = {}
        while True:
            line = self.rfile.readline().decode("latin-1").strip()
            if not line:
                break
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        target = urllib.parse.urlsplit(request[1])
        path = target.path
        q = dict(urllib.parse.parse_qsl(target.query, keep_blank_values=True))
        rate = float(q.get("rate", "0"))
        host = "127.0.0.1:%d" % self.server.server_address[1]
        w = self.wfile
        if path == "/silent":
            time.sleep(30)
            return
        if path == "/redirect":
            w.write(b"HTTP/1.1 302 Found\r\nLocation: http://%s/icy.mp3\r\nContent-Length: 0\r\n\r\n" % host.encode())
            return
        if path == "/list.pls":
            body = ("[playlist]\nNumberOfEntries=2\nFile2=http://%s/missing\nFile1=http://%s/icy.mp3\n"
                    "Title1=x\nVersion=2\n" % (host, host)).encode()
            w.write(b"HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n" + body)
            return
        if path == "/list.m3u":
            body = ("#EXTM3U\n#EXTINF:-1,x\nhttp://%s/icy.mp3\n" % host).encode()
            w.write(b"HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n" + body)
            return
        if path == "/page.html":
            w.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>" + b"no radio here " * 400 +
                    b"</body></html>")
            return
        if path == "/trickle":
            answer = b"ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name:Trickle\r\n\r\n"
            if q.get("headers") != "1":
                w.write(answer)
                w.flush()
                answer = b""
            for b in answer + AUDIO:
                w.write(bytes([b]))
                w.flush()
                time.sleep(2)
            return
        if path not in ("/icy.mp3", "/http.mp3", "/plain.mp3", "/stall", "/%C3%A9t%C3%A9.mp3"):
            w.write(b"HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot here")
            return
        want_meta = headers.get("icy-metadata") == "1" and path in ("/icy.mp3", "/http.mp3")
        metaint = int(q.get("metaint", "4000"))
        head = [b"ICY 200 OK" if path == "/icy.mp3" else b"HTTP/1.0 200 OK", b"Content-Type: audio/mpeg"]
        if path in ("/icy.mp3", "/http.mp3"):
            head += [b"icy-name:My Station", b"icy-br:128", b"icy-genre:Test"]
        if want_meta:
            head.append(b"icy-metaint:%d" % metaint)
        w.write(b"\r\n".join(head) + b"\r\n\r\n")
        audio = AUDIO
        if path == "/stall":
            self.send(audio[:20000], 0)
            time.sleep(30)
            return
        limit = int(q.get("close", str(len(audio))))
        audio = audio[:limit]
        if not want_meta:
            self.send(audio, rate)
            return
        titles = q.get("titles", "Artist - Song").split(",")
        whole = q.get("raw") == "1"
        out = bytearray()
        block = 0
        for i in range(0, len(audio), metaint):
            chunk = audio[i:i + metaint]
            out += chunk
            if len(chunk) == metaint:
                t = titles[block] if block < len(titles) else ""
                out += meta_block(t if t else None, whole)
                block += 1
        self.send(bytes(out), rate)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global AUDIO
    with open(sys.argv[1], "rb") as f:
        AUDIO = f.read()
    with Server(("127.0.0.1", 0), Handler) as srv:
        print(srv.server_address[1], flush=True)
        srv.serve_forever()


if __name__ == "__main__":
    main()
