#!/usr/bin/python3
"""Drives the running program over the AT-SPI accessibility bus, as a screen
reader or an automated GUI check would: controls are found by their
accessible name and role, never by position.

    atspi-drive.py STEP...

Each step is one of
    press:NAME            the push button named NAME (its action)
    text:NAME=VALUE       types VALUE into the text field named NAME
    wait:NAME             waits until an object named NAME is showing
    cell:TABLE:ROW:COL    selects a cell of the table named TABLE
    read:NAME             prints NAME's description (or text)
    focus:NAME            gives NAME the keyboard focus
    key:KEYSYM            a key press on the focused control (X keysym name)
    sleep:SECONDS
The program's application is found by its name, "zephalink". Exits 1 with a
message when a step cannot be done within 20 seconds.
"""
import subprocess
import sys
import time

import pyatspi

TIMEOUT = 20.0


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name.lower() == "zephalink":
            return app
    return None


def editable(obj):
    try:
        obj.queryEditableText()
        return True
    except NotImplementedError:
        return False


def find(name, role=None, test=None):
    app = application()
    if app is None:
        return None

    def match(obj):
        if obj is None or obj.name != name:
            return False
        if role is not None and obj.getRole() != role:
            return False
        if test is not None and not test(obj):
            return False
        return obj.getState().contains(pyatspi.STATE_SHOWING)

    return pyatspi.findDescendant(app, match, True)


def wait_for(name, role=None, test=None):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        obj = find(name, role, test)
        if obj is not None:
            return obj
        time.sleep(0.2)
    sys.exit(f"atspi-drive: nothing named {name!r} is showing")


def press(obj):
    action = obj.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "SetFocus") or i == 0:
            action.doAction(i)
            return
    sys.exit(f"atspi-drive: {obj.name!r} has no action")


def main(steps):
    for step in steps:
        kind, _, rest = step.partition(":")
        if kind == "press":
            press(wait_for(rest, pyatspi.ROLE_PUSH_BUTTON))
        elif kind == "text":
            name, _, value = rest.partition("=")
            field = wait_for(name, test=editable)
            field.queryEditableText().setTextContents(value)
        elif kind == "wait":
            wait_for(rest)
        elif kind == "cell":
            name, row, column = rest.rsplit(":", 2)
            table = wait_for(name).queryTable()
            table.addRowSelection(int(row))  # the row; the cell follows
            cell = table.getAccessibleAt(int(row), int(column))
            cell.queryComponent().grabFocus()
        elif kind == "read":
            obj = wait_for(rest)
            print(f"{rest}: {obj.description or obj.name}")
        elif kind == "focus":
            wait_for(rest).queryComponent().grabFocus()
        elif kind == "key":
            # A real key press on the X display, as the keyboard gives it.
            subprocess.run(["xdotool", "key", "--clearmodifiers", rest], check=True)
        elif kind == "sleep":
            time.sleep(float(rest))
        else:
            sys.exit(f"atspi-drive: unknown step {step!r}")


if __name__ == "__main__":
    main(sys.argv[1:])
