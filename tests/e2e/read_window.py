"""Prints, as one line of JSON, what the accessibility tree shows of
Quillory's windows on this host's desktop: each window with its title and
the controls in it, their names, texts, states and places on the screen."""
import json

import pyatspi


def extents(acc):
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [box.x, box.y, box.width, box.height]


def text(acc):
    try:
        return acc.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def rows(acc, length):
    """How many rows the text takes on the screen, as the reader's line
    navigation moves through them."""
    text = acc.queryText()
    found, offset = set(), 0
    while offset < length:
        _, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        found.add((start, end))
        offset = max(end, offset + 1)
    return len(found)


def controls(acc, parent, out):
    content = text(acc)
    item = {
        "role": acc.getRoleName(),
        "name": acc.name,
        "description": acc.description,
        "text": content,
        "rows": rows(acc, len(content)) if content else 0,
        "extents": extents(acc),
        "focused": acc.getState().contains(pyatspi.STATE_FOCUSED),
        "active": acc.getState().contains(pyatspi.STATE_ACTIVE),
        "showing": acc.getState().contains(pyatspi.STATE_SHOWING),
        "selected": acc.getState().contains(pyatspi.STATE_SELECTED),
        "parent": parent,
    }
    out.append(item)
    index = len(out) - 1
    for child in acc:
        if child is not None:
            controls(child, index, out)


def windows():
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "quillory":
            continue
        for window in app:
            items = []
            controls(window, None, items)
            found.append({"title": window.name, "extents": extents(window), "items": items})
    return found


print(json.dumps(windows()))
