// A host window for the threat list (test-only): the view over the interface manager's threat
// rows through the model, the sort proxy below 1000 rows and the delegate, configured and wired
// as the action-choice window does it; and sample rows of every category, colour and action
// state. Shared by the tests, the screenshot harness and the benchmark.
#pragma once

#include <QFont>
#include <QFrame>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "StyledDlg.h"
#include "ThreatDelegate.h"
#include "ThreatListModel.h"
#include "ThreatListView.h"
#include "guiManager.h"

namespace quibgui_test {

inline std::vector<ThreatInfoBlock>& ThreatRows() {
  return ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks();
}

// Row i of the sample list: the threat types 0 to 10 and the danger levels 0 to 3 in turn (the
// rows without a type, 0, 11 and 22, at levels 1, 2 and 3),
// digests on every third row, and allowed, chosen and pending actions varied.
inline ThreatInfoBlock SampleThreatRow(int i) {
  static const wchar_t* const kNames[] = {
      L"Trojan.Linux.Agent.ab", L"Backdoor.Linux.Mirai.b", L"HackTool.Linux.Portscan.c",
      L"Adware.Linux.Popper.d", L"Worm.Linux.Lupper.e",    L"Riskware.Linux.Miner.f",
  };
  static const wchar_t* const kFolders[] = {
      L"/home/user/Downloads/",
      L"/var/tmp/.cache/",
      L"/usr/local/lib/x86_64-linux-gnu/plugins/",
      L"/media/usb/backup/2024/archive.tar.gz//payload/",
  };
  ThreatInfoBlock row;
  row.detectName = kNames[i % 6] + std::to_wstring(i);
  row.objectName = kFolders[i % 4] + std::wstring(L"object-") + std::to_wstring(i) + L".bin";
  row.threatKind = static_cast<std::uint32_t>(i % 11);
  row.dangerLevel = static_cast<std::uint32_t>((i / 11 * 2 + i + 1) % 4);
  if (i % 3 == 0) {
    row.parameters = {
        {"MD5:", "0cc175b9c0f1b6a831c399e269772661"},
        {"SHA256:", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"}};
  }
  switch (i % 5) {
    case 0:
      row.allowedActions = {0, 1, 2, 3};
      row.recommendedAction = 3;
      break;
    case 1:
      row.allowedActions = {0, 2};
      row.recommendedAction = 2;
      break;
    case 2:
      row.allowedActions = {0, 1, 2};
      row.recommendedAction = -1;
      break;
    case 3:
      row.allowedActions = {0, 4};
      row.recommendedAction = 4;
      break;
    default:
      break;  // nothing can be done with this one
  }
  row.neutralizeAction = row.recommendedAction;
  row.quarantineAllowed = row.IsActionAllowed(1) ? 1 : 0;
  // Every other row starts with its recommended action, the rest wait for a choice.
  row.selectedAction = i % 2 == 0 ? row.recommendedAction : -1;
  return row;
}

inline void FillSampleThreatRows(int count) {
  std::vector<ThreatInfoBlock>& rows = ThreatRows();
  rows.clear();
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) rows.push_back(SampleThreatRow(i));
}

// The 768 x 605 window around the threat list.
class ThreatListHost : public StyledDlg {
 public:
  explicit ThreatListHost(QWidget* parent = nullptr) : StyledDlg(parent) {
    setObjectName(QStringLiteral("ThreatListHost"));
    setFont(QFont(QStringLiteral("Velmarund Sans Text"), 10));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 40, 10, 46);
    view = new ThreatListView(this);
    view->setObjectName(QStringLiteral("listView"));
    view->setFont(QFont(QStringLiteral("Velmarund Sans Text")));
    view->setMouseTracking(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setFrameShape(QFrame::NoFrame);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDropIndicatorShown(false);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionRectVisible(false);
    layout->addWidget(view);

    model = new ThreatListModel(this);
    connect(view, &ThreatListView::copySelectedAction, model, &ThreatListModel::copySelectedAction);
    connect(view, &ThreatListView::collapseAll, model, &ThreatListModel::collapseAll);
    connect(view, &ThreatListView::expendAll, model, &ThreatListModel::expendAll);
    connect(model, SIGNAL(viewUpdate()), view, SLOT(viewUpdate()));
    if (model->rowCount() < 1000) {
      sortModel = new MySortModel(this);
      sortModel->setSourceModel(model);
      view->setModel(sortModel);
    } else {
      view->setModel(model);
    }
    delegate = new ThreatDelegate(view);
    view->setItemDelegate(delegate);
    connect(model, &ThreatListModel::clearSelectionRect, delegate, &ThreatDelegate::clearSelection);
    connect(model, &ThreatListModel::closeAllEditors, delegate, &ThreatDelegate::closeEditors);
    connect(delegate, &ThreatDelegate::selectAllAction, model, &ThreatListModel::selectAll);
    connect(delegate, &ThreatDelegate::clearSelectionAction, model,
            &ThreatListModel::clearSelection);
    resize(768, 605);
    ScaleToDpi(this);
  }

  // The view's index of model row `row`.
  QModelIndex ViewIndex(int row) const {
    const QModelIndex source = model->index(row, 0);
    return sortModel != nullptr ? sortModel->mapFromSource(source) : source;
  }

  ThreatListView* view = nullptr;
  ThreatListModel* model = nullptr;
  MySortModel* sortModel = nullptr;
  ThreatDelegate* delegate = nullptr;
};

}  // namespace quibgui_test
