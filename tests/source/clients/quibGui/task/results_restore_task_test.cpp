// The results dialog's restore over the real scanning services: files that a real scan found and
// the disinfection quarantined are put back by the scanning service's restore routine, set as
// the program sets it, once the restore question is answered "Restore"; a place whose folder was
// replaced by a link in a folder that others may write is refused and the row stays.
#include <sys/stat.h>

#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "QuarantineManager.h"
#include "TotalResultsDlg.h"
#include "dialog_test_support.h"
#include "disinfection_fixture.h"
#include "guiManager.h"
#include "guiThread.h"
#include "source/avs/restore_quarantine.h"

namespace zeph::avs::test {
namespace {

class ResultsRestoreTaskTest : public DisinfectionEndToEndTest {
 protected:
  void SetUp() override {
    DisinfectionEndToEndTest::SetUp();
    quibgui_test::EnsureApp();
    window_ = std::make_unique<guiThread>();
  }
  void TearDown() override {
    Gui()->AttachGuiThread(nullptr);
    Gui()->SetQuarantineManager<CQuarantineManager>(nullptr);
    if (access_ != nullptr) access_->Release();
    access_ = nullptr;
    window_.reset();
    SetQuarantineRestoreRoutine(nullptr);
    DisinfectionEndToEndTest::TearDown();
  }
  static guiManager* Gui() { return ICIDataSingleton<guiManager>::Instance(); }

  // Scans the folder, quarantines what it found (the files go) and hands the quarantine to the
  // interface as the program does, with the product's restore routine and scanner factory.
  void QuarantineAndOpen(const std::string& folder) {
    Scan({folder});
    ASSERT_EQ(Disinfect(kActionDelete), oqa::rc::kOk) << AllLines();
    SetQuarantineRestoreRoutine(&RestoreQuarantineObject);
    InstallScannerFactory();
    ASSERT_EQ(oqa::CreateObjectNoQuery<CQuarantineManager>(&services_, &access_), 0);
    ASSERT_EQ(access_->Init(), 0);
    Gui()->SetQuarantineManager(static_cast<CQuarantineManager*>(access_));
    Gui()->AttachGuiThread(window_.get());
  }

  // Selects every row and answers the restore question with "Restore".
  static void RestoreAll(TotalResultsDlg& dialog, quibgui_test::SeenBox* seen) {
    dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget"))->selectAll();
    quibgui_test::AnswerNextBoxWith(seen, QStringLiteral("Restore"));
    dialog.findChild<QPushButton*>(QStringLiteral("buttonRestore"))->click();
  }

  std::unique_ptr<guiThread> window_;
  CQuarantineManager::Wrapper* access_ = nullptr;
};

TEST_F(ResultsRestoreTaskTest, BothSelectedFilesComeBackByteIdentical) {
  StartServices();
  const std::string first_bytes = std::string("first ") + kMarker + std::string("\n\0\xff tail", 8);
  const std::string second_bytes = std::string(70000, 'x') + kMarker;
  const std::string first = WriteScanned("first.bin", first_bytes);
  const std::string second = WriteScanned("second.bin", second_bytes);
  QuarantineAndOpen(scanned_);
  ASSERT_FALSE(std::filesystem::exists(first));
  ASSERT_FALSE(std::filesystem::exists(second));

  TotalResultsDlg dialog;
  dialog.show();
  dialog.ShowQuarantineTab();
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QStringList shown;
  for (int i = 0; i < 2; ++i) {
    shown << list->topLevelItem(i)->text(0);
    EXPECT_EQ(list->topLevelItem(i)->text(1), QStringLiteral("Test.Marker"));
  }
  shown.sort();
  EXPECT_EQ(shown, (QStringList{QString::fromStdString(first), QString::fromStdString(second)}));

  quibgui_test::SeenBox seen;
  RestoreAll(dialog, &seen);
  EXPECT_EQ(seen.title, QStringLiteral("Are you sure you want to restore the file?"));
  EXPECT_EQ(ReadWholeFile(first), first_bytes) << AllLines();
  EXPECT_EQ(ReadWholeFile(second), second_bytes);
  EXPECT_TRUE(Logged("zph: avs: File <" + first + "> has been restored from quarantine"));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(Quarantined().empty());
  EXPECT_TRUE(Containers().empty());
}

TEST_F(ResultsRestoreTaskTest, AFolderReplacedByALinkInAnOpenFolderIsRefused) {
  StartServices();
  const std::string open = scanned_ + "/open";
  const std::string sub = open + "/sub";
  std::filesystem::create_directories(sub);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string file = WriteScanned("open/sub/file.bin", std::string("x ") + kMarker);
  QuarantineAndOpen(sub);
  ASSERT_FALSE(std::filesystem::exists(file));
  // Someone swaps the emptied folder for a link to a folder of their choice.
  const std::string target = folder_ + "/target";
  std::filesystem::create_directories(target);
  ASSERT_TRUE(std::filesystem::remove(sub));
  std::filesystem::create_directory_symlink(target, sub);

  TotalResultsDlg dialog;
  dialog.show();
  dialog.ShowQuarantineTab();
  auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
  ASSERT_EQ(list->topLevelItemCount(), 1);
  quibgui_test::SeenBox seen;
  RestoreAll(dialog, &seen);
  EXPECT_TRUE(Logged("zph: avs: Can't restore <" + file + "> through the symbolic link <sub>"))
      << AllLines();
  EXPECT_TRUE(Logged("zeph: QuarantineManager: RestoreObject return 0x"));
  EXPECT_TRUE(std::filesystem::is_empty(target));
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QString::fromStdString(file));
  EXPECT_EQ(Quarantined().size(), 1u);
}

}  // namespace
}  // namespace zeph::avs::test
