// Test builds only: a text picture of the interface's visible windows for end-to-end tests.
//
// When QUIBL_TEST_WIDGETS names a file, the Qt thread rewrites that file about every 100 ms
// (through a temporary file and a rename, so a reader never sees half of it). One line per
// element, fields separated by tabs, in this order:
//
//   kind  window  class  name  enabled  state  x  y  width  height  text
//
// kind     "window" (a visible top-level window), "widget" (a visible widget under it), "tab"
//          (one tab of a tab bar), "row" (one visible cell of an item view).
// window   the index of the top-level window the element belongs to (0, 1, ...).
// class    the Qt class name (of the tab bar or item view for "tab" and "row").
// name     the object name ("" when none).
// enabled  1 or 0.
// state    comma-separated key=value pairs, "-" when none: "active=1,wid=<X window id>" for a
//          window, "checked=0|1|2" for a checkable widget or cell, "focus=1" for the focused
//          widget, "index=<n>" for a tab, "row=<r>,column=<c>,depth=<d>" for a cell.
// x y width height   the element's rectangle on the screen, in pixels.
// text     the window title; the button, label (rich text as plain text), line edit, combo
//          box's current text, group box title or text view's plain text; a tab's or cell's
//          display text. Backslash, tab and line feed are written as \\, \t and \n.
#pragma once

class QObject;

namespace quibgui {

// Starts the dump on the calling (Qt) thread if QUIBL_TEST_WIDGETS is set; the timer is owned
// by `owner`. Nothing happens when the variable is empty.
void StartTestWidgetDump(QObject* owner);

}  // namespace quibgui
