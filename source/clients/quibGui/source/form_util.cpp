// Shared pieces of the dialogs' forms.
#include "form_util.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "gui_util.h"

namespace form_util {

// Builds the parts that dialogs have in common, so that fonts, frames and spacing agree between
// them. The functions keep no state: each sets up a given widget or returns a new object, and
// SetUpDialog takes its font from Face. Sizes passed to the layout helpers are used as given,
// while PlaceOverParent and InfoIcon scale theirs to the DPI.
QFont Face(int points) { return {QStringLiteral("Velmarund Sans Text"), points}; }

void SetUpDialog(QDialog* dialog, const char* name, QSize size, int points) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QLatin1String(name));
  dialog->resize(size);
  dialog->setFont(Face(points));
  dialog->setStyleSheet(QStringLiteral(
      "QDialog {\nborder-width: 30 8 40 8;\nborder-image: url(:/ims2.png) 30 8 40 8;\n}"));
}

QVBoxLayout* NewColumn(QWidget* parent, const char* name, int spacing, const QMargins& margins) {
  // Without a parent the new layout has no owner until the caller adds it to another layout.
  auto* column = parent != nullptr ? new QVBoxLayout(parent) : new QVBoxLayout;
  column->setObjectName(QLatin1String(name));
  column->setSpacing(spacing);
  column->setContentsMargins(margins);
  return column;
}

QHBoxLayout* NewRow(const char* name, int spacing) {
  auto* row = new QHBoxLayout;
  row->setObjectName(QLatin1String(name));
  // Zero counts as a real spacing and removes the gap between the items.
  if (spacing >= 0) row->setSpacing(spacing);
  return row;
}

void AddFixedGap(QLayout* layout, int width, int height) {
  layout->addItem(new QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Fixed));
}

QToolButton* NewLinkButton(QWidget* parent, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setProperty("linkType", true);
  return button;
}

void PlaceOverParent(QWidget* dialog, const QWidget* parent) {
  if (dialog == nullptr || parent == nullptr) return;
  // With the parent at (200, 100) and scaled offsets of 150 and 90, the dialog moves to (350,
  // 190).
  dialog->move(static_cast<int>(parent->x() + style_util::DpiScaled(100)),
               static_cast<int>(parent->y() + style_util::DpiScaled(60)));
}

QPixmap InfoIcon() {
  QPixmap icon(QStringLiteral(":/images/icon_info.png"));
  const QSize side = style_util::DpiScaledSize(QSize(32, 32));
  // For a 48 x 48 target a 32 x 32 image is stretched, but a 48 x 32 one is returned as it is,
  // since one side already fits.
  if (icon.width() != side.width() && icon.height() != side.height()) {
    icon = icon.scaled(side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return icon;
}

}  // namespace form_util
