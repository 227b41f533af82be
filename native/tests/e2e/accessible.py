#!/usr/bin/python3
# Looks at the application's widgets through the accessibility tree (AT-SPI), as a screen
# reader does, so that the tests find the header bar's menu and the file dialogs' fields by
# role and name instead of by pixel position. Talks to the bus named by DBUS_SESSION_BUS_ADDRESS
# (the one the harness started for the application).
# Each answer is one line of JSON.
#   accessible.py find PID ROLE NAME    true when a showing widget of that role and name exists
#                                       in the process
#   accessible.py press PID ROLE NAME   performs the widget's first action (a click): true;
#                                       exit 1 when there is none showing
#   accessible.py focused-text PID      the text of the focused text field, null when none
#                                       has the focus
# The page inside the web view is left out: the tests reach it through WebDriver.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A GTK window holds a few hundred accessibles; the walk stops well past that.
MAX_NODES = 20000


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue  # an application that ended meanwhile
    return None


def walk(root, pid):
    stack, seen = [root], 0
    while stack and seen < MAX_NODES:
        node = stack.pop()
        seen += 1
        try:
            # The page's part of the tree lives in WebKit's web processes, which come and go
            # (a preview may have ended one) and answer nothing while the page waits in an
            # alert or a confirmation: it is skipped without asking them anything (the
            # process id comes from the bus), and so is what vanished.
            if node.get_process_id() != pid or node.get_role_name() == "document web":
                continue
            count = node.get_child_count()
        except GLib.Error:
            continue
        yield node
        for i in range(count - 1, -1, -1):
            try:
                child = node.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                stack.append(child)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def find(pid, role, name):
    app = application(pid)
    if app is None:
        return None
    for node in walk(app, pid):
        try:
            if node.get_role_name() == role and node.get_name() == name and showing(node):
                return node
        except GLib.Error:
            continue
    return None


def focused_text(pid):
    app = application(pid)
    if app is None:
        return None
    for node in walk(app, pid):
        try:
            states = node.get_state_set()
            if states.contains(Atspi.StateType.FOCUSED) and "Text" in node.get_interfaces():
                return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        except GLib.Error:
            continue
    return None


def main(argv):
    command, pid = argv[1], int(argv[2])
    if command == "find":
        print(json.dumps(find(pid, argv[3], argv[4]) is not None))
        return 0
    if command == "press":
        node = find(pid, argv[3], argv[4])
        if node is None or "Action" not in node.get_interfaces() or Atspi.Action.get_n_actions(node) == 0:
            print(f"no showing {argv[3]} named {argv[4]!r}", file=sys.stderr)
            return 1
        Atspi.Action.do_action(node, 0)
        print(json.dumps(True))
        return 0
    if command == "focused-text":
        print(json.dumps(focused_text(pid)))
        return 0
    print(f"unknown command {command}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
