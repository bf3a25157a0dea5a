// A window object for the developer window's tests: the threat-choice dialog and the message box
// that the interface manager asks it for by name are recorded instead of shown (the test's own
// application is not the window object's).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "guiManager.h"
#include "guiThread.h"
#include "gui_records.h"

class MessageBoxManager;

namespace quibgui_test {

class RecordingGuiThread : public guiThread {
  Q_OBJECT

 public:
  // The threat rows as the choice dialog would have shown them, per call.
  std::vector<std::vector<ThreatInfoBlock>> shownRows;
  // The texts of the message boxes asked for: caption, title and text.
  std::vector<QStringList> boxes;

 public slots:
  int ShowMalwareObjectsDlg() {
    shownRows.push_back(ICIDataSingleton<guiManager>::Instance()->GetThreatInfoBlocks());
    return 0;
  }
  MessageBoxManager* createMessageBox(QString title, QString capture, QString info) {
    boxes.push_back({title, capture, info});
    return nullptr;
  }
};

}  // namespace quibgui_test
