// Pieces that the dialogs' form set-ups share: the common dialog look, named layouts, link-styled
// tool buttons and the information icon.
#pragma once

#include <QFont>
#include <QMargins>
#include <QPixmap>
#include <QSize>

class QDialog;
class QHBoxLayout;
class QLayout;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace form_util {

// "Velmarund Sans Text" at the size.
QFont Face(int points);
// The dialog's object name (when it has none), its initial size, its font and the frame style
// sheet of most dialogs.
void SetUpDialog(QDialog* dialog, const char* name, QSize size, int points);
// A named vertical box, set on `parent` when one is given.
QVBoxLayout* NewColumn(QWidget* parent, const char* name, int spacing, const QMargins& margins);
// A named horizontal box; a negative spacing keeps the style's.
QHBoxLayout* NewRow(const char* name, int spacing = -1);
// The fixed gap of `height` pixels at the top of a column.
void AddFixedGap(QLayout* layout, int width, int height);
// A text-only, auto-raised tool button that the dialog base's sheet underlines under the mouse.
QToolButton* NewLinkButton(QWidget* parent, const char* name);
// Moves a dialog shown over `parent` to the parent's position plus (100, 60) scaled to the DPI,
// each sum truncated; nothing without a parent.
void PlaceOverParent(QWidget* dialog, const QWidget* parent);
// ":/images/icon_info.png" at 32 x 32 scaled to the DPI (when both its sides differ from that).
QPixmap InfoIcon();

}  // namespace form_util
