// Test builds only: a text picture of the interface's visible windows for end-to-end tests.
//
// When QUIBL_TEST_WIDGETS names a file, the Qt thread rewrites that file about every 100 ms
// (through a temporary file and a rename, so a reader never sees half of it). One line per
// element, fields separated by tabs, in this order:
//
//   kind  window  class  name  enabled  state  x  y  width  height  text  layout
//
// kind     "window" (a visible top-level window), "widget" (a visible widget under it), "tab"
//          (one tab of a tab bar), "section" (one visible section of a header view), "row" (one
//          visible cell of an item view).
// window   the index of the top-level window the element belongs to (0, 1, ...).
// class    the Qt class name (of the tab bar or item view for "tab" and "row").
// name     the object name ("" when none).
// enabled  1 or 0.
// state    comma-separated key=value pairs, "-" when none: "active=1,wid=<X window id>" for a
//          window, "checked=0|1|2" for a checkable widget or cell, "focus=1" for the focused
//          widget, "index=<n>" for a tab or section, "row=<r>,column=<c>,depth=<d>" for a cell.
// x y width height   the element's rectangle on the screen, in pixels.
// text     the window title; the button, label (rich text as plain text), line edit, combo
//          box's current text, group box title or text view's plain text; a tab's or cell's
//          display text. Backslash, tab and line feed are written as \\, \t and \n.
// layout   what the layout check compares, comma-separated key=value pairs, "-" when none:
//          need=WxH   the size the text (with its icon) takes by the widget's own font metrics
//          room=WxH   the size the widget gives it (its contents rectangle)
//          icon=WxH, iconroom=WxH   a shown picture or icon and the widget's room for it
//          wrap=1     word-wrapped: only the heights count
//          tip=1      the tooltip holds the whole text (a text elided on purpose)
//          paints=1   the widget paints over its rectangle (a plain container does not)
//          scrolled=1 the widget lies in a scroll area's contents, which clip it by design
//          caption=x:y:w:h   (a window) where its painted caption lies on the screen
#pragma once

#include <QByteArray>

class QObject;

namespace quibgui {

// The dump of the visible windows as it is now, in the format above.
QByteArray TestWidgetDumpText();

// Starts the dump on the calling (Qt) thread if QUIBL_TEST_WIDGETS is set; the timer is owned
// by `owner`. Nothing happens when the variable is empty.
void StartTestWidgetDump(QObject* owner);

}  // namespace quibgui
