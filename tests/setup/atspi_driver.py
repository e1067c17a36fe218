#!/usr/bin/python3
"""Looks at and presses the controls of a running program through AT-SPI, as a screen reader
would, so tests can drive the real executable by the texts users see.

  atspi_driver.py dump PID          one JSON line per control of that process's windows
  atspi_driver.py press PID NAME    presses the button named NAME (exit status 1 if none)
  atspi_driver.py press PID NAME ROLE   the same for another role ("menu item", "radio button")
  atspi_driver.py pids TITLE        the process ids owning a window titled TITLE
  atspi_driver.py settext PID NAME TEXT   replaces the text of the editable control named NAME
  atspi_driver.py focus PID NAME ROLE     gives the keyboard focus to that control (one Qt
                                          focuses so: an entry or a button, not a list)
"""
import json
import sys

import pyatspi


def applications():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        try:
            application = desktop.getChildAtIndex(index)
            if application is not None:
                yield application
        except Exception:  # an application that went away while we looked
            continue


def application_of(pid):
    for application in applications():
        try:
            if application.get_process_id() == pid:
                return application
        except Exception:
            continue
    return None


def walk(accessible, depth=0):
    if accessible is None or depth > 60:
        return
    yield accessible
    for index in range(accessible.childCount):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def describe(accessible):
    states = accessible.getState()
    entry = {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "enabled": states.contains(pyatspi.STATE_ENABLED),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "checked": states.contains(pyatspi.STATE_CHECKED),
    }
    try:
        text = accessible.queryText()
        entry["text"] = text.getText(0, text.characterCount)
    except NotImplementedError:
        pass
    return entry


def dump(pid):
    application = application_of(pid)
    if application is None:
        return 1
    for accessible in walk(application):
        try:
            print(json.dumps(describe(accessible), ensure_ascii=False))
        except Exception:
            continue
    return 0


def press(pid, name, role="push button"):
    application = application_of(pid)
    if application is None:
        return 1
    for accessible in walk(application):
        try:
            if accessible.name != name or accessible.getRoleName() != role:
                continue
            action = accessible.queryAction()
            for index in range(action.nActions):
                if action.getName(index).lower() in ("press", "click", "toggle"):
                    action.doAction(index)
                    return 0
        except Exception:
            continue
    return 1


def find(pid, name, role=None, interface=None):
    application = application_of(pid)
    for accessible in walk(application) if application is not None else ():
        try:
            if accessible.name != name or (role and accessible.getRoleName() != role):
                continue
            if interface is None:
                return accessible
            return interface(accessible)
        except Exception:
            continue
    return None


def settext(pid, name, text):
    editable = find(pid, name, interface=lambda a: a.queryEditableText())
    return 0 if editable is not None and editable.setTextContents(text) else 1


def focus(pid, name, role):
    component = find(pid, name, role, interface=lambda a: a.queryComponent())
    return 0 if component is not None and component.grabFocus() else 1


def pids(title):
    for application in applications():
        try:
            for index in range(application.childCount):
                window = application.getChildAtIndex(index)
                if window is not None and window.name == title:
                    print(application.get_process_id())
                    break
        except Exception:
            continue
    return 0


def main(arguments):
    if len(arguments) == 3 and arguments[1] == "dump":
        return dump(int(arguments[2]))
    if len(arguments) == 4 and arguments[1] == "press":
        return press(int(arguments[2]), arguments[3])
    if len(arguments) == 5 and arguments[1] == "press":
        return press(int(arguments[2]), arguments[3], arguments[4])
    if len(arguments) == 5 and arguments[1] == "settext":
        return settext(int(arguments[2]), arguments[3], arguments[4])
    if len(arguments) == 5 and arguments[1] == "focus":
        return focus(int(arguments[2]), arguments[3], arguments[4])
    if len(arguments) == 3 and arguments[1] == "pids":
        return pids(arguments[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
