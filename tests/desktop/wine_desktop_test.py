#!/usr/bin/env python3
"""The desktop tier of the Windows dialog: hueward.exe under Wine, in Xvfb
with openbox, driven only through the window system at a person's pace,
as desktop_test.py drives the Linux dialog (whose Desktop this extends).

Each case runs in a Wine prefix of its own, cloned from a template made
once, so that cases on different displays never share a wineserver.

    wine_desktop_test.py --wine WINE --template DIR prefix
    wine_desktop_test.py --wine WINE --template DIR --program HUEWARD_EXE --screenshots DIR CASE
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

# The Linux tier's module, imported without leaving its bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_test import (CHOOSER, CLOSE_WITHIN, HELP, MAIN_TITLE, PACE, SAVE, WARNING,  # noqa: E402
                          GREEN, RED, SUNSET, Desktop, Failure, make_folder, many_gifs, picture_gif, report_line)
# The cases whose every step is the same on both systems.
from desktop_test import case_three_bad_files  # noqa: E402,F401

WINE_ENV = {"WINEDEBUG": "-all",
            # No .NET or Gecko installer, and no menu entries written for the prefix.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
READY = "hueward-template-ready"  # holds the Wine version the template was made by


def wine_tool(wine, name):
    """wineserver or wineboot beside the wine binary, as Debian lays them out."""
    for candidate in (os.path.join(os.path.dirname(wine), name + "64"), os.path.join(os.path.dirname(wine), name)):
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(name)
    if found is None:
        raise Failure(f"no {name} beside {wine}")
    return found


def wine_version(wine):
    return subprocess.run([wine, "--version"], capture_output=True, text=True, timeout=60).stdout.strip()


def make_template(wine, template):
    """Makes the prefix every case clones, unless one of this Wine is there."""
    version = wine_version(wine)
    marker = os.path.join(template, READY)
    if os.path.exists(marker) and open(marker).read() == version:
        return
    shutil.rmtree(template, ignore_errors=True)
    env = dict(os.environ, WINEPREFIX=template, **WINE_ENV)
    env.pop("DISPLAY", None)  # nothing of it is to be seen
    subprocess.run([wine, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=240, check=True)
    subprocess.run([wine_tool(wine, "wineserver"), "-w"], env=env, timeout=240, check=True)
    with open(marker, "w") as out:
        out.write(version)


def clone_prefix(template, prefix):
    """A prefix of the template's: its libraries and programs linked, which
    Wine only reads, and the rest copied (the registry, the user's folders,
    win.ini), which it may write in place; so the template stays as it was
    made, and a case starts in a tenth of a second, not the seconds that a
    copy of 700 MB takes on a busy disk."""
    linked = {("drive_c", "windows", "system32"), ("drive_c", "windows", "syswow64"),
              ("drive_c", "windows", "winsxs")}
    for root, folders, files in os.walk(template):
        relative = os.path.relpath(root, template)
        parts = () if relative == "." else tuple(relative.split(os.sep))
        target = os.path.join(prefix, *parts)
        os.makedirs(target, exist_ok=True)
        shared = parts[:3] in linked
        for name in list(folders):
            if os.path.islink(os.path.join(root, name)):
                os.symlink(os.readlink(os.path.join(root, name)), os.path.join(target, name))
                folders.remove(name)
        for name in files:
            if not parts and name in (READY, "wineserver"):
                continue
            source, clone = os.path.join(root, name), os.path.join(target, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), clone)
            elif shared:
                os.link(source, clone)
            else:
                shutil.copy2(source, clone)


def windows_path(path):
    """The name Windows programs under Wine know a Linux path by."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineDesktop(Desktop):
    """The Linux tier's desktop with hueward.exe under Wine in it."""

    def __enter__(self):
        for tool in ("import", "xprop", "xwininfo"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is not installed (tools/install-deps installs it)")
        super().__enter__()
        self.wine = self.args.wine
        self.prefix = os.path.join(self.work, "wine")
        clone_prefix(self.args.template, self.prefix)
        self.app_env.update(WINEPREFIX=self.prefix, **WINE_ENV)
        return self

    def stop(self):
        # Wine's own processes (its server, services, explorer) left the
        # program's process group; its server ends them with itself.
        if getattr(self, "prefix", None):
            subprocess.run([wine_tool(self.wine, "wineserver"), "-k"], env=self.app_env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        super().stop()

    def launch(self, arguments):
        # The wine process becomes hueward.exe's: its id is the program's.
        return self.spawn([self.wine, os.path.abspath(self.args.program), *arguments], env=self.app_env,
                          cwd=self.work)

    def grab(self, path, ink):
        if ink:
            raise Failure("no ink counts in this tier")
        result = subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True,
                                text=True, timeout=60)
        if result.returncode != 0:
            raise Failure(f"no screenshot: {result.stderr.strip()}")

    def slow_down(self, syscall, delay_us, log=None):
        """Delays every call of syscall in the program; with log, writes
        the calls down with what they read, so that a case can see where
        the survey has got to."""
        self.tracer = self.spawn(["strace", "-f", "-qq", "-s", "64", "-o", log or "/dev/null",
                                  "-e", f"trace={syscall}", "-e", f"inject={syscall}:delay_exit={delay_us}",
                                  "-p", str(self.app.pid)])
        self.wait(lambda: self.tracer_pid() != 0 or self.tracer.poll() is not None, 10, "strace did not attach")
        if self.tracer.poll() is not None:
            raise Failure("strace could not attach to the program (is ptrace allowed here?)")

    def speed_up(self):
        """Ends the slowing down: strace, ended, lets the program go on at
        full speed. The save dialog reads hundreds of pieces of files as it
        opens, each of which would be slowed as much as a GIF's start."""
        if self.tracer is not None and self.tracer.poll() is None:
            self.tracer.terminate()
            self.tracer.wait(10)
        self.wait(lambda: self.tracer_pid() == 0, 10, "strace did not let the program go")

    def choose_folder(self, folder, slow=None):
        """Chooses folder by typing its whole path into the chooser, as the
        common item dialog takes it; slow=(syscall, microseconds[, log])
        slows the program down from the moment before it is chosen."""
        self.key("Return")
        self.await_prompt(CHOOSER)
        time.sleep(PACE)
        self.shot(CHOOSER)
        self.enter(windows_path(folder))
        if slow is not None:
            self.slow_down(*slow)
        self.key("Return")
        self.wait(lambda: not self.visible(CHOOSER), CLOSE_WITHIN, "the folder chooser did not close")

    def save_report(self, path, typed=True):
        """Saves the report under path, once the save dialog has shown its
        proposed name at a person's pace: typed whole, without its extension,
        or the name proposed, taken as it is."""
        window = self.await_prompt(SAVE, 60)
        time.sleep(PACE)
        self.shot(SAVE)
        if self.active_id() != window:
            raise Failure(f"{SAVE!r} lost the focus while it waited (now {self.active()!r})")
        if self.progress_windows():
            raise Failure(f"the progress dialog is up with {SAVE!r}")
        self.expect_field("Hueward Report.csv")
        if typed:
            self.enter(windows_path(os.path.splitext(path)[0]))
        self.key("Return")
        self.wait(lambda: window not in self.visible(SAVE), CLOSE_WITHIN, f"{SAVE!r} did not close")
        self.wait(lambda: os.path.exists(path), 30, f"the report {path} was not written")

    def expect_field(self, expected):
        """The field with the focus holds expected, as copied from it."""
        held = self.copy("ctrl+a", "ctrl+c").decode("utf-8", "replace")
        if held != expected:
            raise Failure(f"{self.active()!r} proposes {held!r}, not {expected!r}")

    def on_top(self, window):
        """Whether window is the top of the window manager's stack."""
        stacking = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=self.env,
                                  capture_output=True, text=True).stdout
        ids = [int(word.strip(","), 16) for word in stacking.split("#", 1)[-1].split()]
        return bool(ids) and ids[-1] == int(window)

    def await_prompt_over_progress(self, title, timeout):
        """Waits for a box that comes while the progress dialog is up, and
        checks it is above it, with the focus."""
        window = self.await_prompt(title, timeout)
        if not self.progress_windows():
            raise Failure(f"{title!r} came, but not with the progress dialog up")
        if not self.on_top(window):
            raise Failure(f"{title!r} is not on top of the progress dialog")
        return window

    def listed(self):
        """The list's rows, copied as a person would: the text Wine hands to
        X (lines ended by LF) and the program's own bytes (its Csv format)."""
        self.await_prompt(MAIN_TITLE)
        time.sleep(PACE / 3)
        text = self.copy("Tab", "ctrl+a", "ctrl+c").decode("utf-8", "replace")
        exact = self.clipboard_as("Csv")
        self.key("shift+Tab")
        return text, exact

    def clipboard_as(self, target):
        """The clipboard in one of its formats, asked for as a program that
        pastes asks: the list of formats first, by which Wine also learns
        the X name of a format of the program's own."""
        def read(what):
            return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", what], env=self.env,
                                  capture_output=True, timeout=10).stdout
        targets = read("TARGETS").decode("utf-8", "replace").split()
        if target not in targets:
            raise Failure(f"the clipboard has no {target!r} format, only {targets}")
        return read(target)

    def expect_listed(self, expected):
        text, exact = self.listed()
        if text != expected.replace("\r\n", "\n"):
            raise Failure(f"the list shows {text!r}, not {expected!r}")
        if exact != expected.encode():
            raise Failure(f"the list's rows copied as {exact!r}, not {expected!r}")

    def geometry(self, window):
        """Where the window's own area is on the screen: xdotool counts the
        frame of a Wine window twice, xwininfo does not."""
        values = {}
        for line in subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True,
                                   text=True).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return {"X": int(values["Absolute upper-left X"]), "Y": int(values["Absolute upper-left Y"]),
                    "WIDTH": int(values["Width"]), "HEIGHT": int(values["Height"])}
        except (KeyError, ValueError):
            raise Failure(f"no geometry of window {window}") from None

    def click_main(self, x_from_left, y_from_top):
        """Clicks the main window at a point of its own, and waits until it
        has the focus."""
        window = self.geometry(self.main)
        self.xdotool("mousemove", str(window["X"] + x_from_left), str(window["Y"] + y_from_top), "click", "1")
        self.wait(lambda: self.active_id() == self.main, CLOSE_WITHIN, "a click did not give the window the focus")

    def close_box(self, window):
        """Where the window manager draws the window's close box: the right
        end of its title bar, above the window's own area."""
        extents = subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"], env=self.env,
                                 capture_output=True, text=True).stdout
        left, right, top, _ = (int(value) for value in extents.split("=", 1)[1].split(","))
        geometry = self.geometry(window)
        return geometry["X"] + geometry["WIDTH"] + right - 12, geometry["Y"] - top // 2

    def expect_ended(self, what):
        self.wait(lambda: not self.visible(MAIN_TITLE), CLOSE_WITHIN, f"the window stayed after {what}")
        if not self.ended(CLOSE_WITHIN):
            raise Failure(f"the program did not end within {CLOSE_WITHIN} s of {what}")
        self.shot("ended")


def bad_file_read(log):
    """Whether the survey has read the bad file of many_gifs, as the calls
    written down show its bytes."""
    try:
        with open(log, errors="replace") as calls:
            return '"not a gif"' in calls.read()
    except FileNotFoundError:
        return False


def slow_reads():
    """Each read of a file's start made as slow as a network share's:
    pread64 is the call Wine makes for a file's ReadFile, and few others are
    made once the program is up (Wine's server opens the files, so openat
    is no measure of them). The survey reads on about a thread a core, so
    the delay grows with the cores, for a survey of seconds anywhere."""
    cores = os.cpu_count() or 1
    readers = min(max(cores - 1, 2), 16) + 1
    return ("pread64", 4000 * readers)


# -- cases ----------------------------------------------------------------
def case_one_bad_file(d):
    folder = make_folder(d, "pics", {"a.gif": RED, "b.gif": b"text", "c.gif": RED, "d.gif": GREEN})
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    report = os.path.join(folder, "Hueward Report.csv")
    d.save_report(report, typed=False)  # the proposed name, in the surveyed folder
    # What hueward-survey writes on Linux for this folder.
    expected = report_line(1, ["d.gif"]) + report_line(2, ["a.gif", "c.gif"])
    with open(report, "rb") as written:
        if written.read() != expected.encode():
            raise Failure("the report's bytes differ from the Linux program's")
    d.expect_listed(expected)
    d.shot("listed")
    d.close()


def case_empty_folder(d):
    folder = make_folder(d, "empty", {"notes.txt": b"no pictures"})
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return")  # "No valid files found."
    time.sleep(PACE)
    if d.visible(SAVE) or d.visible(WARNING) or d.progress_windows():
        raise Failure("something followed \"No valid files found.\"")
    d.await_prompt(MAIN_TITLE, 5)
    d.close()


def case_warning_during_progress(d):
    # Reads slowed down by strace: the bad file is met with the progress
    # dialog up, and its box must come over it, with the focus, and answer.
    folder = make_folder(d, "slow", many_gifs(600, 5, bad=[520]))
    d.start()
    d.choose_folder(folder, slow=slow_reads())
    d.await_progress("progress")
    d.await_prompt_over_progress(WARNING, 120)
    d.answer(WARNING, "Return", progress_allowed=True)
    d.speed_up()
    d.answer(SAVE, "Escape", timeout=60)
    d.close()


def case_check_box(d):
    files = {f"bad{i}.gif": b"text" for i in range(6)}
    files["good.gif"] = RED
    folder = make_folder(d, "bad", files)
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "alt+d", "Return")  # the box ticked by its access key, then OK
    d.answer(WARNING, "Return")  # "5 more files could not be used.", a box of another kind
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(1, ["good.gif"]))
    # The next survey warns again; the box ticked from the keyboard.
    d.choose_folder(folder)
    d.answer(WARNING, "Return")
    d.answer(WARNING, "Tab", "space", "Return")
    d.answer(WARNING, "Return")
    d.answer(SAVE, "Escape")
    d.close()


def case_help_during_survey(d):
    # F1 once the progress dialog is up. The help box comes over it and
    # keeps the focus while the survey goes on; the survey meets a bad file
    # meanwhile, whose box waits until the help is closed.
    folder = make_folder(d, "slow", many_gifs(1500, 5, bad=[1200]))
    calls = os.path.join(d.work, "calls")
    d.start()
    d.choose_folder(folder, slow=(*slow_reads(), calls))
    d.await_progress("progress")
    d.key("F1")
    help_box = d.await_prompt_over_progress(HELP, 30)
    if bad_file_read(calls):
        raise Failure("the survey read the bad file before the help came (too fast for this case)")
    time.sleep(PACE)
    d.shot("reading help")
    # A person reads on while the survey meets the bad file.
    d.wait(lambda: bad_file_read(calls), 120, "the survey never read the bad file")
    time.sleep(PACE)
    d.shot("bad file met")
    if d.visible(WARNING):
        raise Failure("a warning opened over the help")
    if d.active_id() != help_box:
        raise Failure(f"the help lost the focus (now {d.active()!r})")
    d.key("Return")
    d.wait(lambda: help_box not in d.visible(HELP), CLOSE_WITHIN, "the help did not close")
    d.answer(WARNING, "Return", progress_allowed=True)
    d.speed_up()
    d.answer(SAVE, "Escape", timeout=60)
    d.close()


def case_escape_during_survey(d):
    # Escape in the progress dialog gives the survey up and the window back;
    # Escape in the window itself, clicked during a survey, ends the program.
    folder = make_folder(d, "slow", many_gifs(3000, 3))
    d.start()
    d.choose_folder(folder, slow=slow_reads())
    d.give_up_in_progress("progress")
    d.choose_folder(folder)
    d.await_progress("progress again")
    d.click_main(40, 60)  # by "Input path:", clear of the progress dialog
    time.sleep(PACE / 3)
    d.shot("window clicked")
    d.key("Escape")
    d.expect_ended("Escape")


def case_close_box_during_survey(d):
    folder = make_folder(d, "slow", many_gifs(3000, 3))
    d.start()
    d.choose_folder(folder, slow=slow_reads())
    d.await_progress("progress")
    x, y = d.close_box(d.main)
    d.xdotool("mousemove", str(x), str(y))
    time.sleep(PACE / 3)
    d.shot("on the close box")
    d.xdotool("click", "1")
    d.expect_ended("a click on the close box")


def case_large_folder(d):
    folder = make_folder(d, "large", many_gifs(20000, 100, bad=[7]))
    d.start()
    d.choose_folder(folder)
    d.answer(WARNING, "Return", timeout=60, progress_allowed=True)
    # A name of one's own, typed whole; the dialog adds ".csv".
    report = os.path.join(d.work, "palettes.csv")
    d.save_report(report)
    with open(report, "rb") as written:
        lines = written.read().split(b"\r\n")
    if len(lines) != 101 or lines[-1] != b"":
        raise Failure(f"the report has {len(lines) - 1} lines, not 100")
    text, exact = d.listed()
    d.shot("listed")
    if exact != b"\r\n".join(lines):
        raise Failure("the list's rows copied differ from the report")
    if text.count("\n") != 100 or text.count(".gif") != 19999:
        raise Failure(f"the list shows {text.count(chr(10))} groups of {text.count('.gif')} files, "
                      "not 100 of 19999")
    d.close()


def case_folder_on_the_command_line(d):
    folder = make_folder(d, "pics", {"a.gif": RED, "b.gif": RED})
    d.start("pics")  # named from where it starts, as if chosen: straight to the save dialog
    d.answer(SAVE, "Escape")
    d.expect_listed(report_line(2, ["a.gif", "b.gif"]))
    d.close()
    d.start(windows_path(os.path.join(folder, "a.gif")))  # not a folder
    d.answer(WARNING, "Return")
    d.await_prompt(MAIN_TITLE, 5)
    d.close()


def case_scaled_150(d):
    # The desktop at 150 % (144 dpi), as on a laptop: the dialog is drawn at
    # that scale, and the window with its panel and button stays on the
    # 1280 x 1024 screen.
    subprocess.run([d.wine, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", "144", "/f"], env=d.app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=60)
    subprocess.run([wine_tool(d.wine, "wineserver"), "-w"], env=d.app_env, timeout=60)
    make_folder(d, "pics", {"a.gif": RED, "b.gif": RED})
    d.start("pics")
    d.answer(SAVE, "Escape")
    d.await_prompt(MAIN_TITLE, 10)
    window = d.geometry(d.main)
    if window["X"] < 0 or window["Y"] < 0 or window["X"] + window["WIDTH"] > 1280 or \
            window["Y"] + window["HEIGHT"] > 1024:
        raise Failure(f"the window is not on the screen at 150 %: {window}")
    # The classic width alone is 495 dialog units, some 740 pixels at 100 %.
    if window["WIDTH"] < 1100:
        raise Failure(f"the window is not drawn at 150 %: {window}")
    d.expect_listed(report_line(2, ["a.gif", "b.gif"]))
    d.key("Tab", "Down")  # from the path edit to the list, its first row: the panel shows it
    time.sleep(PACE)
    d.shot("the panel at 150 %")
    d.key("shift+Tab")
    d.close()


def with_transparent_entry(data, entry):
    """A picture_gif whose frame shows entry as transparent: a Graphic
    Control Extension (GIF89a section 23, packed bit 0 set) before its image."""
    table = 3 * 2 ** ((data[10] & 7) + 1)
    return data[:13 + table] + bytes([0x21, 0xF9, 4, 0x01, 0, 0, entry, 0]) + data[13 + table:]


def case_deep_survey(d):
    # Two groups whose palettes differ only in entries no pixel uses: the
    # stripes use entries 0 to 3 of sixteen, and the two differ in 14 and 15.
    # A third shows its entry 0 as transparent.
    stripes = lambda x, y: (x // 6) % 4  # noqa: E731
    tweaked = list(SUNSET)
    tweaked[14], tweaked[15] = (0x00, 0x00, 0xff), (0xff, 0x00, 0xff)
    files = {"stripes1.gif": picture_gif(48, 32, SUNSET, stripes), "stripes2.gif": picture_gif(48, 32, SUNSET, stripes),
             "stripes-blue.gif": picture_gif(48, 32, tweaked, stripes),
             "cutout.gif": with_transparent_entry(picture_gif(32, 32, SUNSET[4:], lambda x, y: (x + y) // 8 % 8), 0)}
    folder = make_folder(d, "deep", files)
    d.start()
    d.key("alt+d")  # "Deep survey" ticked by its access key, which takes the focus to it
    time.sleep(PACE / 3)
    d.shot("deep survey ticked")
    d.key("Tab")  # on to the path edit, where Enter is the button's
    d.choose_folder(folder)
    report = os.path.join(folder, "Hueward Report.csv")
    d.save_report(report, typed=False)
    # The report is the classic survey's: one line a group, fewest files first.
    with open(report, "rb") as written:
        lines = written.read().decode().split("\r\n")
    if len(lines) != 4 or not lines[-2].startswith("2, ") or lines[-1] != "":
        raise Failure(f"the report is not three groups, fewest files first: {lines}")
    d.expect_listed("\r\n".join(lines))
    # The summary under the list, the last stop before the path edit: what
    # its merge line says, copied as a person copies it.
    summary = d.copy("shift+Tab", "ctrl+a", "ctrl+c").decode("utf-8", "replace")
    d.key("Tab")
    expected = "could share one palette: they differ only in unused entries 14\u201315"
    if expected not in summary:
        raise Failure(f"the summary does not tell the merge ({expected!r}): {summary!r}")
    if not summary.startswith("Deep survey: "):
        raise Failure(f"the summary does not open with the deep survey's count: {summary!r}")
    # The panel of the last group, the pair, its unused entries dimmed; then
    # of the first, the cut-out or the blue stripes.
    d.key("Tab", "End")
    time.sleep(PACE)
    d.shot("the pair dimmed")
    # The pointer on entry 5, dimmed: its use is told under its colour. The
    # panel's 172 dialog units end 7 short of the window's right edge; its
    # swatches are 13 pixels apart at 96 dpi.
    window = d.geometry(d.main)
    left = window["X"] + window["WIDTH"] - (172 + 7) * 3 // 2
    d.xdotool("mousemove", str(left + 5 * 13 + 6), str(window["Y"] + 7 * 13 // 8 + 6))
    time.sleep(PACE)
    d.shot("pointing at an unused entry")
    d.key("Home")
    time.sleep(PACE)
    d.shot("the first group")
    d.key("Down")
    time.sleep(PACE)
    d.shot("the second group")
    d.key("shift+Tab")
    d.close()


CASES = {name[len("case_"):]: case for name, case in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--program")
    parser.add_argument("--screenshots")
    parser.add_argument("case", choices=sorted(CASES) + ["prefix"])
    args = parser.parse_args()
    try:
        if args.case == "prefix":
            make_template(args.wine, args.template)
        else:
            if not os.path.exists(os.path.join(args.template, READY)):
                raise Failure(f"no Wine prefix in {args.template} (the prefix case makes it)")
            with WineDesktop(args, args.case) as desktop:
                CASES[args.case](desktop)
    except (Failure, subprocess.SubprocessError) as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        return 1
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
