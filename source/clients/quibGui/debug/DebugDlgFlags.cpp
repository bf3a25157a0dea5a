// The developer window's "Windows Attribute" page: the window flags of a target window as a
// hexadecimal number and as a tree of named flags, edited either way and applied to the target
// (the window itself or a test initialization window), and the size-grip test.
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <iterator>

#include "DebugDlg.h"
#include "DebugDlgForm.h"
#include "InitializationDlg.h"

namespace {

struct DebugWindowFlag {
  std::uint32_t value;
  const char* name;
};

// Ordered by value, so that a combined flag comes after its parts.
constexpr DebugWindowFlag kDebugWindowFlags[] = {
    {0x0, "Qt::Widget"},
    {0x1, "Qt::Window"},
    {0x3, "Qt::Dialog"},
    {0x5, "Qt::Sheet"},
    {0x7, "Qt::Drawer"},
    {0x9, "Qt::Popup"},
    {0xb, "Qt::Tool"},
    {0xd, "Qt::ToolTip"},
    {0xf, "Qt::SplashScreen"},
    {0x11, "Qt::Desktop"},
    {0x12, "Qt::SubWindow"},
    {0x21, "Qt::ForeignWindow"},
    {0x41, "Qt::CoverWindow"},
    {0x100, "Qt::MSWindowsFixedSizeDialogHint"},
    {0x200, "Qt::MSWindowsOwnDC"},
    {0x400, "Qt::BypassWindowManagerHint"},
    {0x800, "Qt::FramelessWindowHint"},
    {0x1000, "Qt::WindowTitleHint"},
    {0x2000, "Qt::WindowSystemMenuHint"},
    {0x4000, "Qt::WindowMinimizeButtonHint"},
    {0x8000, "Qt::WindowMaximizeButtonHint"},
    {0xc000, "Qt::WindowMinMaxButtonsHint"},
    {0x10000, "Qt::WindowContextHelpButtonHint"},
    {0x20000, "Qt::WindowShadeButtonHint"},
    {0x40000, "Qt::WindowStaysOnTopHint"},
    {0x80000, "Qt::WindowTransparentForInput"},
    {0x100000, "Qt::WindowOverridesSystemGestures"},
    {0x200000, "Qt::WindowDoesNotAcceptFocus"},
    {0x400000, "Qt::MaximizeUsingFullscreenGeometryHint"},
    {0x2000000, "Qt::CustomizeWindowHint"},
    {0x4000000, "Qt::WindowStaysOnBottomHint"},
    {0x8000000, "Qt::WindowCloseButtonHint"},
    {0x10000000, "Qt::MacWindowToolBarButtonHint"},
    {0x20000000, "Qt::BypassGraphicsProxyWidget"},
    {0x40000000, "Qt::NoDropShadowWindowHint"},
    {0x80000000, "Qt::WindowFullscreenButtonHint"},
};

QString DebugHex(std::uint32_t value) { return QString::number(value, 16); }

QTreeWidgetItem* DebugFlagRow(std::uint32_t value, const QString& name, Qt::CheckState state) {
  auto* item = new QTreeWidgetItem({DebugHex(value), name});
  item->setData(0, Qt::UserRole, static_cast<uint>(value));
  item->setCheckState(0, state);
  return item;
}

// The row's flag value, when its user-role data converts to an unsigned number.
bool DebugRowValue(const QTreeWidgetItem* item, std::uint32_t* value) {
  bool ok = false;
  *value = item->data(0, Qt::UserRole).toUInt(&ok);
  return ok;
}

}  // namespace

std::uint32_t DebugDlg::FlagsFieldValue() const {
  bool ok = false;
  const uint value = m_ui->editWindowFlags->text().toUInt(&ok, 16);
  return ok ? value : 0;
}

void DebugDlg::SetFlagsFieldValue(std::uint32_t flags) {
  m_ui->editWindowFlags->setText(DebugHex(flags));
}

void DebugDlg::fillWindowFlagsTree() {
  QTreeWidget* tree = m_ui->treeWindowFlags;
  tree->clear();
  for (const DebugWindowFlag& flag : kDebugWindowFlags) {
    tree->addTopLevelItem(DebugFlagRow(flag.value, QString::fromLatin1(flag.name), Qt::Unchecked));
  }
}

void DebugDlg::resetFlagsTree() {
  QTreeWidget* tree = m_ui->treeWindowFlags;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

bool DebugDlg::setFlagsChecked(uint32_t flag) {
  QTreeWidget* tree = m_ui->treeWindowFlags;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    std::uint32_t value = 0;
    if (DebugRowValue(item, &value) && value == flag) {
      item->setCheckState(0, Qt::Checked);
      return true;
    }
  }
  return false;
}

void DebugDlg::addUnknownFlags(uint32_t flag) {
  QTreeWidget* tree = m_ui->treeWindowFlags;
  int at = tree->topLevelItemCount();
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    std::uint32_t value = 0;
    if (DebugRowValue(tree->topLevelItem(i), &value) && value >= flag) {
      at = i;
      break;
    }
  }
  tree->insertTopLevelItem(at, DebugFlagRow(flag, QString(), Qt::Checked));
}

void DebugDlg::editWindowFlagsChanged() {
  std::uint32_t left = FlagsFieldValue();
  resetFlagsTree();
  if (left == 0) {
    setFlagsChecked(0);
    return;
  }
  // From the last row back to the second: a combined flag is taken before its parts, and each
  // bit by one row at most.
  QTreeWidget* tree = m_ui->treeWindowFlags;
  for (int i = tree->topLevelItemCount() - 1; i >= 1; --i) {
    std::uint32_t value = 0;
    if (!DebugRowValue(tree->topLevelItem(i), &value) || value == 0) continue;
    if ((left & value) != value) continue;
    left &= ~value;
    if (!setFlagsChecked(value)) addUnknownFlags(value);
  }
  // Bits that no row covers each get a checked row of their own, so that the tree shows every
  // bit of the number.
  for (std::uint32_t bit = 1; left != 0; bit <<= 1) {
    if ((left & bit) == 0) continue;
    left &= ~bit;
    if (!setFlagsChecked(bit)) addUnknownFlags(bit);
  }
}

void DebugDlg::WindowFlagsTreeItemClicked(QTreeWidgetItem* item, int /*column*/) {
  std::uint32_t flags = FlagsFieldValue();
  std::uint32_t value = 0;
  if (item == nullptr || !DebugRowValue(item, &value)) return;
  if (item->checkState(0) == Qt::Checked) {
    flags |= value;
  } else {
    flags &= ~value;
  }
  SetFlagsFieldValue(flags);
}

void DebugDlg::buttonGetWindowFlagsClicked() {
  if (m_flagsTarget == nullptr) return;
  SetFlagsFieldValue(static_cast<std::uint32_t>(m_flagsTarget->windowFlags()));
  editWindowFlagsChanged();
}

void DebugDlg::buttonSetWindowFlagsClicked() {
  if (m_flagsTarget == nullptr) return;
  // Changing the flags hides a window: it is shown again.
  m_flagsTarget->setWindowFlags(Qt::WindowFlags(static_cast<int>(FlagsFieldValue())));
  m_flagsTarget->show();
}

void DebugDlg::RecreateInitDialog() {
  if (m_initDlg != nullptr) {
    m_initDlg->CloseOk();
    delete m_initDlg;
  }
  m_initDlg = new InitializationDlg(this);
}

void DebugDlg::WindowFlagsTargetChange(int index) {
  if (index == 0) {
    m_flagsTarget = this;
    RecreateInitDialog();
  } else if (index == 1) {
    m_flagsTarget = m_initDlg;
    m_initDlg->show();
  } else {
    return;
  }
  buttonGetWindowFlagsClicked();
}

void DebugDlg::buttonTestResizable() {
  if (!isSizeGripEnabled()) {
    QMessageBox::information(this, QStringLiteral("Resizable"),
                             QStringLiteral("isSizeGripEnabled == false"), QMessageBox::Ok);
  }
  if (minimumSize() == maximumSize()) {
    QMessageBox::information(this, QStringLiteral("Resizable"), QStringLiteral("min == max"),
                             QMessageBox::Ok);
  }
  setSizeGripEnabled(true);
}
