#!/usr/bin/python3
"""Drives the station window over the AT-SPI accessibility bus, as a screen
reader user would: finds it, fills in the configuration files by the fields'
accessible names, presses "Start", takes a screenshot mid-run, and reads back
every tile's name (its port) and description (step and outcome) until every
run has ended.

    station-a11y.py --out DIR [--config82 FILE] [--config78 FILE] [--tiles N]

Writes DIR/station-running.png (mid-run), DIR/station-finished.png, and prints
what the bus said, one line per tile: "PORT | step: ...; outcome: ...".
"""
import argparse
import subprocess
import sys
import time

import pyatspi

TITLE = "ZEPHALINK station"


def descendants(root, predicate):
    return pyatspi.utils.findAllDescendants(root, predicate)


def station_frame(timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                for child in app:
                    if child is not None and child.name == TITLE:
                        return child
            except Exception:  # an application going away meanwhile
                continue
        time.sleep(0.5)
    sys.exit("no station window on the accessibility bus")


def by_name(frame, role, name):
    found = descendants(frame, lambda a: a.getRole() == role and a.name == name)
    if not found:
        sys.exit(f"no {role} named {name!r}")
    return found[0]


def tiles(frame):
    # A tile: named after its port, described by its step and outcome.
    return sorted(
        descendants(frame, lambda a: (a.description or "").startswith("step: ")),
        key=lambda a: a.name,
    )


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def screenshot(path):
    window = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", TITLE],
        capture_output=True, text=True, check=True,
    ).stdout.split()[0]
    subprocess.run(["import", "-window", window, "-strip", path + ".raw.png"], check=True)
    subprocess.run(["convert", path + ".raw.png", "-strip", "-define",
                    "png:compression-level=9", path], check=True)
    subprocess.run(["rm", "-f", path + ".raw.png"], check=True)
    print(path)


def report(frame, label):
    print(f"-- {label}")
    for tile in tiles(frame):
        print(f"{tile.name} | {tile.description}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--config82", default="")
    parser.add_argument("--config78", default="")
    parser.add_argument("--tiles", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()

    frame = station_frame(60)
    end = time.time() + 60
    while len(tiles(frame)) < args.tiles and time.time() < end:
        time.sleep(0.5)
    if len(tiles(frame)) < args.tiles:
        report(frame, "tiles found")
        sys.exit(f"{len(tiles(frame))} tiles, {args.tiles} expected")
    report(frame, "before the run")

    for family, path in (("0x82", args.config82), ("0x78", args.config78)):
        if path:
            field = by_name(frame, pyatspi.ROLE_TEXT, f"Configuration file for {family}")
            field.queryEditableText().setTextContents(path)
    press(by_name(frame, pyatspi.ROLE_PUSH_BUTTON, "Start"))

    # Mid-run: once a device has failed while others are still at work.
    shot = False
    started = False
    end = time.time() + args.timeout
    while time.time() < end:
        said = [t.description for t in tiles(frame)]
        running = sum("outcome: running" in d for d in said)
        failed = sum("outcome: failed" in d for d in said)
        if not shot and failed and running >= 2:
            report(frame, "mid-run")
            screenshot(f"{args.out}/station-running.png")
            shot = True
        started = started or running > 0
        if started and running == 0:
            break
        time.sleep(0.3)
    report(frame, "after the run")
    screenshot(f"{args.out}/station-finished.png")
    time.sleep(1)  # the results files are written off the window's thread
    for label in descendants(frame, lambda a: a.getRole() == pyatspi.ROLE_LABEL
                             and (a.name or "").startswith("Results: ")):
        print(label.name)
    if not shot:
        sys.exit("no moment with a failed device and others running")


if __name__ == "__main__":
    main()
