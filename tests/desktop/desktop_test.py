#!/usr/bin/env python3
"""The desktop tier: the real hueward under Xvfb and openbox, driven only
through the window system (xdotool's keys and clicks) at a person's pace.

Each prompt is answered only after PACE seconds, longer than the progress
delay, and only if it is still the window with the focus; each answered
prompt must then close. What is checked is what a person sees: window
titles, the focused window, the list through the clipboard, the report's
bytes, and a screenshot of every step in the screenshot folder.

    desktop_test.py --program HUEWARD --grab SCREEN_GRAB --screenshots DIR CASE
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PACE = 1.5          # seconds a person takes to read a box
CLOSE_WITHIN = 5.0  # seconds an answered box has to close
MAIN_TITLE = "GIF Hueward"
CHOOSER = "Choose a folder containing .gif files."
SAVE = "Save report..."
WARNING = "Warning"
HELP = "About GIF Hueward"


class Failure(Exception):
    pass


def gif(entries, size_field=1):
    """A 1 x 1 GIF89a start whose colour table begins with entries."""
    count = 2 ** (size_field + 1)
    table = bytearray(3 * count)
    table[: len(entries)] = bytes(entries)
    return b"GIF89a" + bytes([1, 0, 1, 0, 0x80 | size_field, 0, 0]) + bytes(table)


def report_line(count, names):
    return f"{count}, {', '.join(names)}\r\n"


class Desktop:
    """An X server, a window manager and the program, stopped by their ids."""

    def __init__(self, args, case, screen="1280x1024", app_env=None):
        self.args = args
        self.case = case
        self.screen = screen
        self.extra_env = app_env or {}
        self.step = 0
        self.work = tempfile.mkdtemp(prefix="hueward-desktop-")
        self.processes = []
        self.app = None
        self.tracer = None
        self.main = None

    # -- servers ----------------------------------------------------------
    def __enter__(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xclip", "strace"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is not installed (tools/install-deps installs it)")
        read, write = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{self.screen}x24",
                           "-nolisten", "tcp", "-noreset"], pass_fds=(write,))
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.spawn(["openbox"], env=self.env)
        self.wait(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                         capture_output=True, text=True).stdout.find("window id") >= 0,
                  10, "openbox did not start")
        self.config = os.path.join(self.work, "config")
        os.makedirs(self.config)
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.app_env = dict(self.env, HOME=self.work, XDG_CONFIG_HOME=self.config,
                            XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", QT_QPA_PLATFORM="xcb", **self.extra_env)
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.shot("failure")
        self.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def stop(self):
        """Ends what was started, the last first."""
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def spawn(self, command, **options):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **options)
        self.processes.append(process)
        return process

    def wait(self, condition, timeout, failure):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        raise Failure(failure)

    # -- the program ------------------------------------------------------
    def launch(self, arguments):
        return self.spawn([os.path.abspath(self.args.program), *arguments], env=self.app_env, cwd=self.work)

    def start(self, *arguments):
        self.app = self.launch(arguments)
        if arguments:  # the command starts at once: its first box may take the focus first
            self.main = self.wait(lambda: (self.visible(MAIN_TITLE) or [None])[0], 20,
                                  "the main window did not appear")
        else:
            self.main = self.wait(lambda: self.active() == MAIN_TITLE and self.active_id(), 20,
                                  "the main window did not appear with the focus")
        self.shot("started")

    def slow_down(self, syscall, delay_us):
        """Delays every call of syscall in the running program by strace.
        The program is refused io_uring too, as a kernel without it would:
        it then opens and reads each file with calls of its own, which can
        be slowed, as a network share's are."""
        self.tracer = self.spawn(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={syscall},io_uring_setup",
                                  "-e", f"inject={syscall}:delay_exit={delay_us}",
                                  "-e", "inject=io_uring_setup:error=ENOSYS", "-p", str(self.app.pid)])
        # strace is attached once the program shows it as its tracer.
        self.wait(lambda: self.tracer_pid() != 0 or self.tracer.poll() is not None, 10,
                  "strace did not attach")
        if self.tracer.poll() is not None:
            raise Failure("strace could not attach to the program (is ptrace allowed here?)")

    def tracer_pid(self):
        with open(f"/proc/{self.app.pid}/status") as status:
            for line in status:
                if line.startswith("TracerPid:"):
                    return int(line.split()[1])
        return 0

    def ended(self, timeout):
        try:
            self.app.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    # -- what is on screen ------------------------------------------------
    def xdotool(self, *arguments, check=True):
        result = subprocess.run(["xdotool", *arguments], env=self.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(arguments)} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def active_id(self):
        return self.xdotool("getactivewindow", check=False)

    def active(self):
        window = self.active_id()
        return self.xdotool("getwindowname", window, check=False) if window else ""

    def visible(self, title):
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
        return [window for window in found.split() if window]

    def progress_windows(self):
        return [window for window in self.visible(MAIN_TITLE) if window != self.main]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values

    def shot(self, what, ink=None):
        self.step += 1
        if self.step == 1:
            os.makedirs(self.args.screenshots, exist_ok=True)
            for old in os.listdir(self.args.screenshots):
                if old.startswith(self.case + "-"):
                    os.remove(os.path.join(self.args.screenshots, old))
        name = "".join(c if c.isalnum() else "-" for c in what.lower()).strip("-")
        return self.grab(os.path.join(self.args.screenshots, f"{self.case}-{self.step:02d}-{name}.png"), ink)

    def grab(self, path, ink):
        """Saves the screen as path; with ink=(x, y, width, height), returns
        how many dark pixels that part of it has."""
        command = [self.args.grab, path] + (["--ink", *map(str, ink)] if ink else [])
        result = subprocess.run(command, env=self.env, capture_output=True, text=True)
        if result.returncode != 0:
            raise Failure(f"no screenshot: {result.stderr.strip()}")
        return int(result.stdout) if ink else None

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                              capture_output=True, timeout=10).stdout

    def copy(self, *keys):
        """Presses keys that copy, and returns what the program put on the
        clipboard once it has: on a loaded machine (the sanitizers' build,
        every case at once) that can take longer than any fixed wait. The
        clipboard is emptied first, so nothing older is taken for it."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        self.key(*keys)
        return self.wait(self.clipboard, 3 * CLOSE_WITHIN, "nothing was copied to the clipboard")

    # -- a person's input -------------------------------------------------
    def key(self, *keys):
        self.xdotool("key", "--delay", "80", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)

    def enter(self, text):
        """Types text into the field with the focus, in place of what it
        holds, and waits until the program shows it there, as a person
        looks before going on: on a loaded machine the program can be
        seconds behind the keys."""
        self.key("ctrl+a")
        self.type(text)
        typed = self.copy("ctrl+a", "ctrl+c").decode("utf-8", "replace")
        if typed != text:
            raise Failure(f"{text!r} was typed in {self.active()!r}, but it holds {typed!r}")

    def await_prompt(self, title, timeout=30):
        """Waits until a window named title has the focus; returns its id."""
        return self.wait(lambda: self.active() == title and self.active_id(), timeout,
                         f"no {title!r} window came to the focus (focus: {self.active()!r})")

    def answer(self, title, *keys, typed=None, timeout=30, progress_allowed=False):
        """Answers the prompt title at a person's pace, by keys."""
        window = self.await_prompt(title, timeout)
        time.sleep(PACE)
        self.shot(title)
        if self.active_id() != window:
            raise Failure(f"{title!r} lost the focus while it waited (now {self.active()!r})")
        if not progress_allowed and self.progress_windows():
            raise Failure(f"the progress dialog appeared over {title!r}")
        if typed is not None:
            self.enter(typed)
        self.key(*keys)
        self.wait(lambda: window not in self.visible(title), CLOSE_WITHIN,
                  f"{title!r} did not close when answered with {' '.join(keys)}")
        return window

    def choose_folder(self, folder, slow=None):
        """Chooses folder by keys; slow=(syscall, microseconds) slows the
        program's calls of syscall down from the moment before it is chosen.

        The chooser opens in the work folder (the program's own folder at
        first, then the parent of the folder surveyed last), so the folder's
        name is typed, as a person who sees it listed types it. A whole
        path would have the chooser's completion look into every folder on
        the way, opening the files of /tmp one by one on the window's own
        thread: slowed down, that outlasts any wait."""
        if os.path.dirname(folder) != self.work:
            raise Failure(f"{folder} is not in the work folder")
        name = os.path.basename(folder)
        self.key("Return")
        if slow is None:
            self.answer(CHOOSER, "Return", typed=name)
            return
        self.await_prompt(CHOOSER)
        time.sleep(PACE)
        self.enter(name)
        self.slow_down(*slow)
        self.key("Return")
        # Every openat the dialog makes as it closes is slowed too: on a busy
        # machine that can take longer than an answered box is given.
        self.wait(lambda: not self.visible(CHOOSER), 4 * CLOSE_WITHIN, "the folder chooser did not close")

    def await_progress(self, what):
        """Waits for the progress dialog to come up with the focus and reads
        it at a person's pace; returns its id."""
        progress = self.wait(lambda: self.active() == MAIN_TITLE and self.active_id() != self.main and
                             self.active_id(), 30, "the progress dialog did not come up with the focus")
        time.sleep(PACE)
        self.shot(what)
        if self.active_id() != progress:
            raise Failure(f"the progress dialog lost the focus while it waited (now {self.active()!r})")
        return progress

    def give_up_in_progress(self, what):
        """Presses Escape in the progress dialog once it is up, and checks
        that the survey is given up: the window is back with the focus, and
        nothing more of it comes up, neither a warning nor the save dialog."""
        progress = self.await_progress(what)
        self.key("Escape")
        self.wait(lambda: progress not in self.visible(MAIN_TITLE), CLOSE_WITHIN,
                  "the progress dialog stayed after Escape")
        self.wait(lambda: self.active_id() == self.main, CLOSE_WITHIN, "the window did not get the focus back")
        self.shot("given up")
        deadline = time.monotonic() + 3 * PACE
        while time.monotonic() < deadline:
            if self.progress_windows() or self.visible(WARNING) or self.visible(SAVE):
                raise Failure("a box of the given-up survey appeared")
            time.sleep(0.05)
        if self.active_id() != self.main:
            raise Failure(f"the window lost the focus (now {self.active()!r})")

    def listed(self):
        """The list's rows as report lines, copied as a person would."""
        self.await_prompt(MAIN_TITLE)
        time.sleep(PACE / 3)  # a person's reaction, and the time Qt takes to see the focus back
        lines = self.copy("Tab", "ctrl+a", "ctrl+c").decode("utf-8", "replace")
        self.key("shift+Tab")
        return lines

    def expect_listed(self, expected):
        shown = self.listed()
        if shown != expected:
            raise Failure(f"the list shows {shown!r}, not {expected!r}")

    def close(self):
        self.await_prompt(MAIN_TITLE)
        self.key("Escape")
        if not self.ended(10):
            raise Failure("Escape did not end the program")
        self.shot("closed")
        left = [os.path.join(root, name) for root, _, names in os.walk(self.config) for name in names]
        if left:
            raise Failure(f"the program left state behind: {left}")


# -- folders --------------------------------------------------------------
def make_folder(desktop, name, files):
    folder = os.path.join(desktop.work, name)
    os.makedirs(folder)
    for file_name, data in files.items():
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(data)
    return folder


RED, GREEN, BLUE = gif([255, 0, 0]), gif([0, 255, 0]), gif([0, 0, 255])


def picture_gif(width, height, palette, pixel):
    """A whole GIF89a of width x height whose colour table is palette (a list
    of (r, g, b), 2 to 256 of them) and whose pixels are pixel(x, y). The
    image data is LZW with a clear code every 250 codes, so that every code
    stays 9 bits wide: plain to write, and any decoder reads it."""
    size_field = max(0, (len(palette) - 1).bit_length() - 1)
    count = 2 ** (size_field + 1)
    table = b"".join(bytes(colour) for colour in palette) + bytes(3 * (count - len(palette)))
    clear, end = 256, 257
    codes = []
    for index, value in enumerate(pixel(x, y) for y in range(height) for x in range(width)):
        if index % 250 == 0:
            codes.append(clear)
        codes.append(value)
    codes.append(end)
    bits, packed, data = 0, 0, bytearray()
    for code in codes:
        packed |= code << bits
        bits += 9
        while bits >= 8:
            data.append(packed & 0xFF)
            packed >>= 8
            bits -= 8
    if bits:
        data.append(packed & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))
    return (b"GIF89a" + width.to_bytes(2, "little") + height.to_bytes(2, "little") + bytes([0xF0 | size_field, 0, 0])
            + table + b"," + bytes(4) + width.to_bytes(2, "little") + height.to_bytes(2, "little") + b"\x00"
            + b"\x08" + blocks + b"\x00;")


def many_gifs(count, palettes, bad=()):
    files = {f"f{i:05d}.gif": gif([i % palettes, (i % palettes) >> 8, 7]) for i in range(count)}
    for index in bad:
        files[f"f{index:05d}.gif"] = b"not a gif"
    return files


# -- cases ----------------------------------------------------------------
def case_one_bad_file(d):
    folder = make_folder(d, "pics", {"a.gif": RED, "b.gif": b"text", "c.gif": RED, "d.gif": GREEN})
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    report = os.path.join(folder, "Hueward Report.csv")
    d.answer(SAVE, "Return")  # the proposed name, in the surveyed folder
    expected = report_line(1, ["d.gif"]) + report_line(2, ["a.gif", "c.gif"])
    d.wait(lambda: os.path.exists(report), 10, "the report was not written")
    with open(report, "rb") as written:
        if written.read() != expected.encode():
            raise Failure("the report's bytes differ")
    d.expect_listed(expected)
    d.shot("listed")
    d.close()


def case_three_bad_files(d):
    folder = make_folder(d, "pics", {"a.gif": b"x", "b.gif": RED, "c.gif": b"y", "d.gif": b"z"})
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    d.answer(WARNING, "Escape")  # Escape dismisses a warning as OK does
    d.answer(WARNING, "Return")
    d.answer(SAVE, "Escape")  # no report, but the list
    d.expect_listed(report_line(1, ["b.gif"]))
    if os.path.exists(os.path.join(folder, "Hueward Report.csv")):
        raise Failure("a cancelled save wrote a report")
    d.close()


def case_empty_folder(d):
    folder = make_folder(d, "empty", {"notes.txt": b"no pictures"})
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    time.sleep(PACE)
    if d.visible(SAVE) or d.progress_windows():
        raise Failure("something followed \"No valid files found.\"")
    d.await_prompt(MAIN_TITLE, 5)
    d.close()


def case_warning_during_progress(d):
    # Reads slowed down by strace: the bad file is met with the progress
    # dialog up, and its box must come over it and answer.
    folder = make_folder(d, "slow", many_gifs(600, 5, bad=[520]))
    d.start()
    d.choose_folder(folder, slow=("openat", 25000))
    d.wait(d.progress_windows, 30, "the progress dialog did not appear")
    d.shot("progress")
    d.answer(WARNING, "Return", timeout=120, progress_allowed=True)
    d.answer(SAVE, "Escape", timeout=120)
    d.close()


def case_help_during_survey(d):
    # Seconds of slowed reads. F1 is pressed once the progress dialog is up:
    # pressed as it comes up, the key goes to the window that had the focus
    # a moment before, which the dialog then blocks (the help box asked for
    # before the progress dialog would come up is the runner's tests' case).
    folder = make_folder(d, "slow", many_gifs(3000, 5))
    d.start()
    d.choose_folder(folder, slow=("openat", 25000))
    d.await_progress("progress")
    d.key("F1")
    # The help box comes over the progress dialog and keeps the focus while
    # the survey goes on; answered, the survey goes on to its end.
    d.answer(HELP, "Return", progress_allowed=True)
    d.answer(SAVE, "Escape", timeout=120)
    d.close()


def case_check_box(d):
    files = {f"bad{i}.gif": b"text" for i in range(6)}
    files["good.gif"] = RED
    folder = make_folder(d, "bad", files)
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "alt+d", "Return")  # tick the box by its access key, then OK
    d.answer(WARNING, "Return")  # "5 more files could not be used."
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(1, ["good.gif"]))
    # The next survey warns again.
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    d.answer(WARNING, "Tab", "space", "Return")
    d.answer(WARNING, "Return")
    d.answer(SAVE, "Escape")
    d.close()


def case_escape_during_listing(d):
    # Every getdents64 takes as long as a slow network's, so the listing
    # lasts seconds whether the folder is listed in one piece or in parts:
    # the progress dialog comes up over the window, and a person who has
    # seen enough presses Escape in it.
    folder = make_folder(d, "network", many_gifs(20000, 3))
    d.start()
    d.choose_folder(folder, slow=("getdents64", 2000000))
    d.give_up_in_progress("listing")
    d.close()


def close_by_the_window_manager(d, when):
    """Gives the main window the focus and closes it as its close box does
    (the window manager's Close, which Alt+F4 asks for); the program must
    end."""
    d.xdotool("windowactivate", "--sync", d.main)
    d.wait(lambda: d.active_id() == d.main, CLOSE_WITHIN, "the window could not be given the focus")
    d.key("alt+F4")
    if not d.ended(15):
        raise Failure(f"closing the window {when} did not end the program")


def case_close_box_during_survey(d):
    # The window's close box (the window manager's Close, as Alt+F4 asks for
    # it) while the progress dialog is up ends the survey and the program:
    # the progress dialog does not block the window.
    folder = make_folder(d, "failing", many_gifs(10000, 3))
    d.start()
    d.choose_folder(folder, slow=("openat", 200000))
    d.await_progress("reading")
    close_by_the_window_manager(d, "during the survey")


def case_close_box_during_a_warning(d):
    # The same while a warning waits for its answer: the box does not block
    # the window's close box either.
    folder = make_folder(d, "bad", {"bad.gif": b"text", "good.gif": RED})
    d.start()
    d.choose_folder(folder)
    d.await_prompt(WARNING)
    time.sleep(PACE)
    d.shot("the warning")
    close_by_the_window_manager(d, "while a warning was open")


def case_cancel_while_files_are_read(d):
    # Every open as slow as a failing disk's: ten thousand files are listed
    # at once and take half a minute to read. A person who cancels in the
    # progress dialog gets the window back, and the program ends when asked,
    # not once every file has been read.
    folder = make_folder(d, "failing", many_gifs(10000, 3))
    d.start()
    d.choose_folder(folder, slow=("openat", 200000))
    d.give_up_in_progress("reading")
    d.close()


def case_click_keeps_names(d):
    folder = make_folder(d, "many", many_gifs(60, 60))
    d.start()
    d.choose_folder(folder)
    d.answer(SAVE, "Escape")
    d.await_prompt(MAIN_TITLE)
    window = d.geometry(d.main)
    x, y, width, height = window["X"], window["Y"], window["WIDTH"], window["HEIGHT"]
    # The start of the Files column, below the list's header.
    names = (x + 60, y + 90, 200, height - 160)
    before = d.shot("listed", ink=names)
    if before < 500:
        raise Failure(f"no names to be seen in the list ({before} dark pixels)")
    for what, act in (("click", lambda: d.xdotool("mousemove", str(x + 400), str(y + 150), "click", "1")),
                      ("right-click", lambda: (d.xdotool("mousemove", str(x + 400), str(y + 200), "click", "3"),
                                               time.sleep(PACE / 3), d.key("Escape"))),  # closes its menu
                      ("End", lambda: d.key("End")),
                      ("Page Up", lambda: d.key("Prior"))):
        act()
        time.sleep(PACE / 3)
        after = d.shot(what, ink=names)
        if after < before // 2:
            raise Failure(f"after a {what} the names are out of view ({after} of {before} dark pixels)")
    if d.copy("ctrl+c").count(b"\r\n") != 1:
        raise Failure("the row was not selected")
    d.close()


def case_large_folder(d):
    folder = make_folder(d, "large", many_gifs(20000, 100, bad=[7]))
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return", timeout=60, progress_allowed=True)
    # A name of one's own, in the folder the save dialog opens in: for a
    # folder this large, which it would take long to list, its parent. The
    # dialog adds ".csv".
    report = os.path.join(d.work, "palettes.csv")
    d.answer(SAVE, "Return", typed="palettes", timeout=60)
    d.wait(lambda: os.path.exists(report), 30, "the report was not written")
    with open(report, "rb") as written:
        lines = written.read().split(b"\r\n")
    if len(lines) != 101 or lines[-1] != b"":
        raise Failure(f"the report has {len(lines) - 1} lines, not 100")
    shown = d.listed().count("\r\n")
    if shown != 100:
        raise Failure(f"the list shows {shown} groups, not 100")
    d.close()


def case_folder_on_the_command_line(d):
    folder = make_folder(d, "pics", {"a.gif": RED, "b.gif": RED})
    d.start(folder)  # as if chosen: straight to the save dialog
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(2, ["a.gif", "b.gif"]))
    d.close()
    d.start(os.path.join(folder, "a.gif"))  # not a folder
    d.answer(WARNING, "Return")
    d.await_prompt(MAIN_TITLE, 5)
    d.close()


def within_screen(d, window, what):
    """The window's geometry, checked to lie on the screen."""
    width, height = map(int, d.screen.split("x"))
    geometry = d.geometry(window)
    x, y, w, h = geometry["X"], geometry["Y"], geometry["WIDTH"], geometry["HEIGHT"]
    if x < 0 or y < 0 or x + w > width or y + h > height:
        raise Failure(f"{what}: the window at {x},{y} {w}x{h} is not within the {d.screen} screen")
    return x, y, w, h


def click_open_button(d, what):
    """Clicks where the button is, at the window's bottom right, and checks
    that it opens the folder chooser: the button is on the screen."""
    x, y, w, h = within_screen(d, d.main, what)
    scale = 2
    # The layout's margin and half the button's height and a bit of its width.
    bx, by = x + w - scale * (11 + 30), y + h - scale * (11 + 12)
    inked = d.shot(what, ink=(bx - scale * 30, by - scale * 6, scale * 60, scale * 12))
    if inked < 20:
        raise Failure(f"{what}: no button text to be seen at {bx},{by} ({inked} dark pixels)")
    d.xdotool("mousemove", str(bx), str(by), "click", "1")
    d.answer(CHOOSER, "Escape")


# Cases that need a screen of their own: its size, and the program's settings.
# The icon's sixteen colours: a palette of real colours for the pictures.
SUNSET = [(0x20, 0x20, 0x28), (0xe6, 0x39, 0x46), (0xf4, 0xa2, 0x61), (0xe9, 0xc4, 0x6a), (0x8a, 0xb1, 0x7d),
          (0x2a, 0x9d, 0x8f), (0x26, 0x46, 0x53), (0x45, 0x7b, 0x9d), (0xa8, 0xda, 0xdc), (0xf1, 0xfa, 0xee),
          (0x6d, 0x59, 0x7a), (0xb5, 0x65, 0x76), (0xe5, 0x6b, 0x6f), (0xea, 0xac, 0x8b), (0x35, 0x5c, 0x7d),
          (0xff, 0xff, 0xff)]


def client_area(d, window):
    """Where the window's own area is on the screen, as xwininfo tells it:
    x, y, width, height."""
    values = {}
    for line in subprocess.run(["xwininfo", "-id", window], env=d.env, capture_output=True,
                               text=True).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    try:
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))
    except (KeyError, ValueError):
        raise Failure(f"no geometry of window {window}") from None


def save_window(d, name):
    """Saves the main window alone as name in the screenshot folder: the
    README's pictures, which tools/screenshots copies into docs/."""
    window = client_area(d, d.main)
    path = os.path.join(d.args.screenshots, name)
    result = subprocess.run([d.args.grab, path, "--crop", *map(str, window)], env=d.env, capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise Failure(f"no picture of the window: {result.stderr.strip()}")


def case_docs_pictures(d):
    # A folder a person might survey: four frames of a walk on one palette,
    # a title on a gradient of 256, and a fifth frame whose palette differs
    # from the walk's in two entries, which the comparison finds.
    walk = lambda shift: lambda x, y: ((x + shift) // 6 + y // 6) % 16  # noqa: E731
    tweaked = list(SUNSET)
    tweaked[13], tweaked[14] = (0xea, 0xac, 0x8c), (0x35, 0x5c, 0x7e)
    gradient = [(i, 96 + i * 5 // 8, 255 - i) for i in range(256)]
    files = {f"walk{i}.gif": picture_gif(96, 64, SUNSET, walk(4 * i)) for i in range(1, 5)}
    files["walk5.gif"] = picture_gif(96, 64, tweaked, walk(20))
    files["title.gif"] = picture_gif(160, 60, gradient, lambda x, y: x * 256 // 160)
    files["title-dark.gif"] = picture_gif(160, 60, gradient, lambda x, y: (x * 256 // 160) // 2)
    files["notes.gif"] = b"not a picture"
    folder = make_folder(d, "sprites", files)
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(1, ["walk5.gif"]) + report_line(2, ["title-dark.gif", "title.gif"]) +
                    report_line(4, [f"walk{i}.gif" for i in range(1, 5)]))
    # Wide enough for two palettes side by side: the window made larger, and
    # the splitter dragged toward the list.
    d.xdotool("windowsize", d.main, "1240", "820")
    time.sleep(PACE)
    x, y, width, height = client_area(d, d.main)
    handle = x + 11 + (width - 22) * 3 // 4 + 2  # between the list (3 parts) and the panel (1)
    d.xdotool("mousemove", str(handle), str(y + height // 3))
    for step in range(6):
        d.xdotool("mousedown" if step == 0 else "mousemove", *(["1"] if step == 0 else
                  [str(handle - step * 60), str(y + height // 3)]))
        time.sleep(0.1)
    d.xdotool("mouseup", "1")
    # The first group alone, its palette and picture.
    d.key("Tab", "Down", "Up")
    time.sleep(PACE)
    d.shot("the first group")
    save_window(d, "main.png")
    # The odd frame and the walk compared: the current row moved without
    # selecting, then the third selected as well.
    d.key("ctrl+Down", "ctrl+Down", "ctrl+space")
    time.sleep(PACE)
    d.shot("two groups compared")
    save_window(d, "palette.png")
    d.key("shift+Tab")
    d.close()


def case_deep_survey(d):
    # "Deep survey" ticked by its access key: a walk of three frames, the
    # same walk on a palette that differs from theirs only in two entries no
    # pixel uses, and a title whose gradient uses 160 of its 256 entries. The
    # summary under the totals says the walk's two groups could be one, and
    # the panel dims what no pixel uses.
    walk = lambda shift: lambda x, y: ((x + shift) // 6 + y // 6) % 8  # noqa: E731
    tweaked = list(SUNSET)
    tweaked[14], tweaked[15] = (0x10, 0x20, 0x30), (0x40, 0x50, 0x60)
    gradient = [(i, 96 + i * 5 // 8, 255 - i) for i in range(256)]
    files = {f"walk{i}.gif": picture_gif(96, 64, SUNSET, walk(4 * i)) for i in range(1, 4)}
    # The last frame of the walk says its entry 15, which no pixel uses, is
    # transparent: a Graphic Control Extension (GIF89a section 23) before its
    # image, its flag set and no delay.
    table_end = 13 + 3 * len(SUNSET)
    walk3 = files["walk3.gif"]
    files["walk3.gif"] = walk3[:table_end] + b"!\xf9\x04\x01\x00\x00\x0f\x00" + walk3[table_end:]
    files["odd.gif"] = picture_gif(96, 64, tweaked, walk(16))
    files["title.gif"] = picture_gif(160, 60, gradient, lambda x, y: x * 256 // 160)
    folder = make_folder(d, "sprites", files)
    d.start()
    d.xdotool("windowsize", d.main, "1240", "820")
    time.sleep(PACE / 2)
    d.key("alt+d")
    time.sleep(PACE / 3)
    d.shot("deep survey ticked")
    d.key("shift+Tab", "shift+Tab", "shift+Tab")  # from the box past the button and the list to the path
    d.choose_folder(folder)
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(1, ["title.gif"]) + report_line(1, ["odd.gif"]) +
                    report_line(3, [f"walk{i}.gif" for i in range(1, 4)]))
    d.shot("listed")
    # The summary is the last line of text above the status line and the
    # button: a person clicks into it, selects it all and copies it.
    x, y, width, height = client_area(d, d.main)
    d.xdotool("mousemove", str(x + 40), str(y + height - 58), "click", "1")
    time.sleep(PACE / 3)
    summary = d.copy("ctrl+a", "ctrl+c").decode("utf-8", "replace")
    merge = "groups 2 and 3 could share one palette: they differ only in unused entries 14\u201315"
    if merge not in summary:
        raise Failure(f"the summary {summary!r} does not say {merge!r}")
    if not summary.startswith("Deep survey: 5 frames in 5 files.\n"):
        raise Failure(f"the summary starts {summary!r}")
    # A click into the list, below its header; then its first group, the
    # odd frame's under it and the walk's at the end, as a person looks at
    # each.
    d.xdotool("mousemove", str(x + 100), str(y + 80), "click", "1")
    d.key("Home")
    time.sleep(PACE / 2)
    d.shot("the title")
    d.key("Down")
    time.sleep(PACE / 2)
    d.shot("the odd frame")
    d.key("End")
    time.sleep(PACE / 2)
    d.shot("the walk")
    # Its transparent entry, reached by the keyboard: past the button, the
    # box and the status line to the grid, then along its first row.
    d.key("Tab", "Tab", "Tab", "Tab", *["Right"] * 15)
    time.sleep(PACE / 2)
    d.shot("the walk's transparent entry")
    save_window(d, "deep.png")  # the README's picture of the deep survey
    d.key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")  # back to the path
    d.close()


SCREENS = {"twice_the_scale": ("2560x1440", {"QT_SCALE_FACTOR": "2"})}


def case_twice_the_scale(d):
    # 1280 x 720 logical pixels: the window opens on the screen, its button in
    # view, and the classic flow works; made as small as 1920 x 1080 at twice
    # the scale leaves it, the button is still there.
    folder = make_folder(d, "pics", {"a.gif": RED, "b.gif": GREEN, "c.gif": RED})
    d.start()
    click_open_button(d, "opened")
    d.key("shift+Tab", "shift+Tab")  # the click left the focus on the button: back to the path
    d.choose_folder(folder)
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(1, ["b.gif"]) + report_line(2, ["a.gif", "c.gif"]))
    d.shot("listed")
    d.xdotool("windowsize", d.main, "1888", "984")
    time.sleep(PACE / 2)
    click_open_button(d, "small")
    d.close()


CASES = {name[len("case_"):]: case for name, case in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--grab", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        screen, app_env = SCREENS.get(args.case, ("1280x1024", None))
        with Desktop(args, args.case, screen, app_env) as desktop:
            CASES[args.case](desktop)
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
