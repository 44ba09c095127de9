#!/usr/bin/env python3
"""SIGTERM at random moments of playback, a station, a recording, an add and
a re-scan, each in a fresh install and profile, as a logout would end the
program.  Counts crashes (a signal, a sanitizer report), closes slower than
2 s (from the signal to the process's end, and the program's own "closed
after" figure), and files left broken: every playlist line whole, no
temporary copy left in the profile, every recording decodable.

Usage: bench/close/close_soak.py [BUILD_DIR] [RUNS] [SEED] [MODES]
(MODES: some of play,station,record,add,rescan, comma-separated; all by
default, taken in turn)
(an ASan build: cmake -DVV_SANITIZE=address, then build velvanne,
velvanne-mediainfo, velvanne_radio_driver and fdkaac).
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-asan")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 100
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
MODES = sys.argv[4].split(",") if len(sys.argv) > 4 else ["play", "station", "record", "add", "rescan"]
CLOSE_MS = 2000


def find_driver():
    for root, _, files in os.walk(BUILD):
        if "velvanne_radio_driver" in files:
            return os.path.join(root, "velvanne_radio_driver")
    sys.exit("no velvanne_radio_driver in " + BUILD)


def ffmpeg_tone(path, seconds):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k", path], check=True)


class Radio:
    def __init__(self, mp3):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests/platform/audio/icy_server.py"),
                                      mp3], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def install(work, driver):
    root = tempfile.mkdtemp(dir=work)
    shutil.copytree(os.path.join(BUILD, "bin"), os.path.join(root, "bin"), symlinks=True)
    shutil.copy(driver, os.path.join(root, "bin", "velvanne-driven"))
    for d in ("config/Velvanne", "run"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VELVANNE_AUDIO_DEVICE="null", VELVANNE_MESSAGEBOX="stderr",
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "run"), HOME=root,
               VELVANNE_STARTUP_MARK="1", VELVANNE_LYRIC_SERVER="http://127.0.0.1:9",
               ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    return root, env


def wait_for(proc, err_path, mark, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(err_path, errors="replace") as f:
            if mark in f.read():
                return True
        if proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def broken_files(root, out):
    problems = []
    profile = os.path.join(root, "config/Velvanne")
    for name in os.listdir(profile):
        path = os.path.join(profile, name)
        if re.search(r"\.[a-z0-9]{6}\.tmp$", name):
            problems.append("left " + name)
        elif name.endswith(".dat") and name != "playlists.dat":
            data = open(path, "rb").read()
            if data and not data.startswith(b"\xef\xbb\xbf"):
                problems.append(name + ": no BOM")
            lines = data[3:].split(b"\r\n") if data else []
            if lines and lines[-1] != b"":
                problems.append(name + ": cut last line")
            for line in lines[:-1]:
                if len(line.split(b"|")) < 9:
                    problems.append(name + ": short line")
                    break
    for name in os.listdir(out) if out else []:
        path = os.path.join(out, name)
        if name.endswith(".tmp"):
            problems.append("recording left as " + name)
            continue
        r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
        # A stream's bytes kept as they came start and end at any byte, as
        # the tests allow: the first frame may point back into the frame
        # before the file, and one frame at either end may be cut.
        lines = [l for l in r.stderr.splitlines() if l.strip()]
        for word, allowed in (("backstep", 1), ("Invalid data found when processing input", 2)):
            hits = [l for l in lines if word in l]
            if len(hits) <= allowed:
                lines = [l for l in lines if word not in l]
        if r.returncode != 0 or lines:
            problems.append("recording " + name + ": " + "; ".join(lines)[:200])
    return problems


def main():
    rng = random.Random(SEED)
    driver = find_driver()
    work = tempfile.mkdtemp(prefix="close-soak-")
    try:
        long_mp3 = os.path.join(work, "long.mp3")
        short_mp3 = os.path.join(work, "short.mp3")
        ffmpeg_tone(long_mp3, 120)
        ffmpeg_tone(short_mp3, 3)
        music = os.path.join(work, "music")
        os.makedirs(music)
        data = open(short_mp3, "rb").read()
        many = []
        for i in range(2000):
            p = os.path.join(music, f"{i:05d}.mp3")
            open(p, "wb").write(data)
            many.append(p)
        radio = Radio(long_mp3)
        results = {m: [] for m in MODES}
        failures = []
        for run in range(RUNS):
            mode = MODES[run % len(MODES)]
            root, env = install(work, driver)
            out = None
            program = os.path.join(root, "bin", "velvanne")
            args = []
            if mode == "play":
                args, mark = [long_mp3], "command-line files added and saved"
            elif mode in ("station", "record"):
                program = os.path.join(root, "bin", "velvanne-driven")
                with open(os.path.join(root, "config/Velvanne/Jazz.txt"), "wb") as f:
                    f.write(b"Station;http://web/;" + radio.url("/icy.mp3?rate=16000&metaint=8000").encode() + b"\r\n")
                mark = "driver: station started"
                if mode == "record":
                    out = os.path.join(root, "out")
                    os.makedirs(out)
                    with open(os.path.join(root, "config/Velvanne/settings.ini"), "wb") as f:
                        f.write(b"[radiorecord]\r\noutput=" + out.encode() + b"/\r\n")
                    env["VV_DRIVE_FORMAT"] = str(rng.choice([0, 1, 2, 3, 4]))
                    env["VV_DRIVE_TITLE"] = "Artist"
                    mark = "driver: recording"
            elif mode == "add":
                args, mark = many, "adding command-line files"
            else:
                program = os.path.join(root, "bin", "velvanne-driven")
                env["VV_DRIVE_RESCAN"] = "1"
                args, mark = many[:400], "driver: rescanning"
            err_path = os.path.join(root, "stderr.txt")
            with open(err_path, "wb") as err:
                proc = subprocess.Popen([program] + args, env=env, stderr=err, stdout=subprocess.DEVNULL)
            if not wait_for(proc, err_path, mark, 120):
                proc.kill()
                proc.wait()
                failures.append(f"run {run} {mode}: never reached '{mark}'")
                continue
            time.sleep(rng.uniform(0, 3))
            t = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            wall = int((time.monotonic() - t) * 1000)
            err_text = open(err_path, errors="replace").read()
            m = re.search(r"closed after (\d+) ms", err_text)
            own = int(m.group(1)) if m else -1
            problems = []
            if proc.returncode < 0:
                problems.append(f"ended by signal {-proc.returncode}")
            if re.search(r"AddressSanitizer|runtime error:|LeakSanitizer", err_text):
                problems.append("sanitizer report")
            if own < 0 or own >= CLOSE_MS:
                problems.append(f"own close {own} ms")
            if wall >= CLOSE_MS:
                problems.append(f"close {wall} ms after SIGTERM")
            problems += broken_files(root, out)
            results[mode].append((wall, own))
            print(f"run {run:3d} {mode:7s} closed {wall:5d} ms after SIGTERM (own {own:5d} ms)"
                  + ("  " + "; ".join(problems) if problems else ""), flush=True)
            if problems:
                failures.append(f"run {run} {mode}: " + "; ".join(problems) + "\n" + err_text[-2000:])
            shutil.rmtree(root, ignore_errors=True)
        radio.stop()
        print(f"seed {SEED}, {RUNS} runs")
        every = sorted(w for rows in results.values() for w, _ in rows)
        if every:
            p95 = every[min(len(every) - 1, (len(every) * 95 + 99) // 100 - 1)]
            over = sum(1 for w in every if w >= CLOSE_MS)
            print(f"all     {len(every):3d} closes after SIGTERM: max {every[-1]} ms, 95th percentile {p95} ms, "
                  f"{over} at {CLOSE_MS} ms or more")
        for mode, rows in results.items():
            if rows:
                walls = sorted(w for w, _ in rows)
                owns = sorted(o for _, o in rows)
                print(f"{mode:7s} {len(rows):3d} closes: after SIGTERM median {walls[len(walls) // 2]} ms, "
                      f"max {walls[-1]} ms; own median {owns[len(owns) // 2]} ms, max {owns[-1]} ms")
        print(f"{len(failures)} failing runs")
        for f in failures:
            print("----\n" + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
