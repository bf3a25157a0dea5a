// The scan-settings manager (tree, states, scan objects), its model and tree view, and the
// settings dialog driven with Qt Test input events.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "BusinessLogicGuiOqa.h"
#include "QuarantineManager.h"
#include "ScanSettingsDlg.h"
#include "ScanSettingsManager.h"
#include "ScanSettingsModel.h"
#include "guiManager.h"
#include "gui_test_support.h"
#include "scan_settings_support.h"

namespace {

using quibgui_test::Describe;
using quibgui_test::ScannerInfo;
using quibgui_test::ScannerList;
using Strings = std::vector<std::string>;

// The wide name goes through QString to UTF-8, so that it can be compared with plain literals and
// printed by a failed check.
std::string NameOf(const ScanSettingsItem* entry) {
  return QString::fromStdWString(entry->name).toStdString();
}

// Each test gets a fresh environment and a manager with an empty tree; LoadFixture is a separate
// step, so that a test can also start from nothing.
class ScanSettingsTest : public quibgui_test::GuiTest {
 protected:
  ScanSettingsTest() {
    // A constructor cannot use the ASSERT macros, which return a value-less return from the
    // function, so a failed creation is reported here and leaves manager null.
    EXPECT_TRUE(
        oqa::Succeeded(oqa::CreateObjectNoQuery<ScanSettingsManager>(&env.locator, &manager)));
  }
  ~ScanSettingsTest() override {
    // Gives back the fixture's own reference. This body runs before the members are destroyed, so
    // the allocator in env is still there when the manager goes.
    if (manager != nullptr) manager->Release();
  }
  void LoadFixture() {
    ScannerList selected(&env.allocator);
    ScannerList all(&env.allocator);
    quibgui_test::FixtureLists(&env.allocator, selected, all);
    // A failed ASSERT leaves this helper and not the test that called it; the test goes on with
    // whatever tree there is.
    ASSERT_TRUE(manager->Load(selected, all));
  }
  // at() throws for a row that does not exist, where operator[] would read past the end.
  ScanSettingsItem* Top(int row) const {
    return manager->TopLevelItems().at(static_cast<std::size_t>(row));
  }

  // Declared before manager, because the constructor passes its locator to the new object.
  quibgui_test::ScanEnvironment env;
  ScanSettingsManager::Wrapper* manager = nullptr;
};

TEST_F(ScanSettingsTest, FixtureTree) {
  LoadFixture();
  const auto& top = manager->TopLevelItems();
  // Has to stop the test on a mismatch, since the loop below indexes six rows.
  ASSERT_EQ(top.size(), 6u);
  const struct {
    const char* name;
    int frame;
    int state;
    Strings children;
  } expected[] = {
      {"System memory", 1, 2, {}},
      {"Startup objects", 0, 2, {}},
      {"Boot sectors", 2, 2, {}},
      {"System volumes", 5, 0, {"/", "/boot"}},
      {"All volumes", 5, 0, {"System volume", "System volume", "/srv"}},
      {"/data", 6, 2, {}},
  };
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    // State 2 is ticked, 1 partly ticked and 0 unticked, the same numbers as Qt's check states.
    // The two volume groups start at 0 because none of their children is ticked.
    const ScanSettingsItem* entry = Top(row);
    EXPECT_EQ(NameOf(entry), expected[row].name);
    EXPECT_EQ(entry->iconFrame, expected[row].frame);
    EXPECT_EQ(entry->state, expected[row].state);
    Strings children;
    for (const ScanSettingsItem* child : entry->children) {
      children.push_back(NameOf(child));
      EXPECT_EQ(child->parent, entry);
      EXPECT_EQ(child->iconFrame, 5);
    }
    EXPECT_EQ(children, expected[row].children);
  }
  EXPECT_EQ(Top(1)->iconPath, ":/images/linux_icon.png");
  // The unticked volume groups add nothing, so four of the six rows are reported, in tree order.
  EXPECT_EQ(Describe(manager->GetScanObjects()), (Strings{"memory", "startup", "boot", "/data"}));
  // A row is counted among the siblings: the third child of a group is row 2, while a top-level
  // entry is counted in the top-level list.
  EXPECT_EQ(manager->RowOf(Top(4)->children[2]), 2);
  EXPECT_EQ(manager->RowOf(Top(5)), 5);
  // The group has the three children 0 to 2, so row 3 is one past the end and gives null.
  EXPECT_EQ(ScanSettingsManager::ChildAt(Top(4), 3), nullptr);
}

TEST_F(ScanSettingsTest, TwinsAndGroups) {
  LoadFixture();
  ScanSettingsItem* boot = Top(3)->children[1];
  ASSERT_EQ(NameOf(boot), "/boot");
  ASSERT_EQ(boot->twins.size(), 1u);
  // The same volume is an entry in both groups. The two are linked as twins, and the copy below
  // "All volumes" is the one that carries the flag.
  ScanSettingsItem* twin = boot->twins[0];
  EXPECT_TRUE(twin->isSystemVolumeCopy);
  EXPECT_EQ(twin->parent, Top(4));

  manager->SetState(boot, 2);
  // The state travels from the entry to its twin and from each of them to its own parent. "System
  // volumes" then holds 0 and 2, "All volumes" holds one 2 and two 0, so both groups become 1.
  EXPECT_EQ(twin->state, 2);
  EXPECT_EQ(Top(3)->state, 1);
  EXPECT_EQ(Top(4)->state, 1);
  // "/boot" once, though both of its entries are ticked.
  EXPECT_EQ(Describe(manager->GetScanObjects()),
            (Strings{"memory", "startup", "boot", "/boot", "/data"}));

  // Ticking the group ticks all below it and, through the twins, the other group's entries.
  manager->SetState(Top(4), 2);
  // Its children "/" and "/boot" were ticked as twins of entries in the other group; with all
  // children at 2 the parent turns from 1 to 2.
  EXPECT_EQ(Top(3)->state, 2);
  // Five ticked volume entries give three paths, because a twin is reported once. The order is
  // that of the first occurrence in the tree.
  EXPECT_EQ(Describe(manager->GetScanObjects()),
            (Strings{"memory", "startup", "boot", "/", "/boot", "/srv", "/data"}));

  // Saved and default states.
  manager->CommitState();
  manager->SetState(Top(0), 0);
  // Undoes the change to row 0 but keeps the ticked volumes, since those were set before the
  // commit.
  manager->RevertStateToSaved();
  EXPECT_EQ(Top(0)->state, 2);
  EXPECT_EQ(Top(4)->state, 2);
  // The defaults are the states from Load and not the committed ones: the commit above saved both
  // groups as 2, and they still fall back to 0.
  manager->RevertStateToDefault();
  EXPECT_EQ(Top(3)->state, 0);
  EXPECT_EQ(Top(4)->state, 0);
  EXPECT_EQ(Describe(manager->GetScanObjects()), (Strings{"memory", "startup", "boot", "/data"}));
}

TEST_F(ScanSettingsTest, UnknownTypesEmptyListsAndGroupsOfNoState) {
  ScannerList none(&env.allocator);
  ScannerList odd(&env.allocator);
  // Types 0 and 6 stand for no area the tree knows. Load accepts the list and skips such objects,
  // so success does not mean that there are entries.
  odd.push_back(quibgui_test::FixedArea(&env.allocator, 0));
  odd.push_back(quibgui_test::FixedArea(&env.allocator, 6));
  ASSERT_TRUE(manager->Load(none, none));
  EXPECT_TRUE(manager->TopLevelItems().empty());
  EXPECT_TRUE(manager->GetScanObjects().empty());
  ASSERT_TRUE(manager->Load(odd, odd));
  EXPECT_TRUE(manager->TopLevelItems().empty());
  // Adding such an object alone is refused with null, so callers have to check the result.
  EXPECT_EQ(manager->AddCustomObject(quibgui_test::FixedArea(&env.allocator, 6), nullptr), nullptr);

  // A group whose entries carry no state has none either.
  ScanSettingsItem group;
  // Both entries live on the stack and are linked by hand, outside the manager's tree. The child
  // keeps its default state, which is the case under test.
  ScanSettingsItem child;
  // A value other than -1 to begin with, so that the -1 checked below has to come from
  // UpdateParentState.
  group.state = 2;
  child.parent = &group;
  group.children.push_back(&child);
  manager->UpdateParentState(&group);
  EXPECT_EQ(group.state, -1);
}

TEST_F(ScanSettingsTest, AddedFolders) {
  LoadFixture();
  const ScannerInfo folder = quibgui_test::Volume(&env.allocator, u"/home/user", 0, false);
  ScanSettingsItem* added = manager->AddCustomObject(folder, nullptr);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(NameOf(added), "/home/user");
  // A new top-level entry is ticked at once, without a commit.
  EXPECT_EQ(added->state, 2);
  EXPECT_EQ(added->iconFrame, 6);
  EXPECT_EQ(manager->TopLevelItems().back(), added);
  manager->RevertStateToSaved();
  // The tick was never saved: an added entry has 0 as its saved state, so reverting unticks it but
  // leaves it in the tree.
  EXPECT_EQ(added->state, 0);
  // Added again: the same entry, ticked, and nothing more in the tree.
  const std::size_t count = manager->TopLevelItems().size();
  // The duplicate is found by comparing scan objects, and the existing entry comes back. Ticking
  // it again matters here because the revert had just cleared it.
  EXPECT_EQ(manager->AddCustomObject(folder, nullptr), added);
  EXPECT_EQ(manager->TopLevelItems().size(), count);
  EXPECT_EQ(added->state, 2);
  EXPECT_EQ(Describe(manager->GetScanObjects()).back(), "/home/user");
  // A surrogate pair is one code point, an unpaired surrogate stands for itself.
  ScanSettingsItem* odd = manager->AddCustomObject(
      quibgui_test::Volume(&env.allocator, u"/\xD83D\xDE00\xD800", 0, false), nullptr);
  ASSERT_NE(odd, nullptr);
  // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, one wide character. D800 has no
  // partner after it and is kept as it is, so four units become three characters.
  EXPECT_EQ(odd->name,
            (std::wstring{L'/', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xD800)}));
  // Below a parent: the parent's states, not placed at the top.
  ScanSettingsItem* child = manager->AddCustomObject(folder, Top(4));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent, Top(4));
  // The same folder is already at the top level and ticked, yet below a parent it takes the
  // parent's state, here 0.
  EXPECT_EQ(child->state, 0);
  // count was taken after the first folder was added, so the one extra row is the folder with the
  // odd name; the child below the group is not among them.
  EXPECT_EQ(manager->TopLevelItems().size(), count + 1);
}

TEST_F(ScanSettingsTest, PathConverterChoosesTheVolumeIcon) {
  quibgui_test::EmptyPathConverter converter;
  // The locator keeps a plain pointer to this local object, hence the reset at the end of the
  // test.
  env.locator.converter = &converter;
  const ScannerInfo folder = quibgui_test::Volume(&env.allocator, u"/mnt/usb", 0, false);
  ScanSettingsItem* entry = manager->AddCustomObject(folder, nullptr);
  ASSERT_NE(entry, nullptr);
  // Success with an empty unique path marks the folder as a volume, frame 5. AddedFolders, which
  // runs without a converter, gets frame 6 for its folder.
  EXPECT_EQ(entry->iconFrame, 5);
  EXPECT_EQ(converter.calls, 1);
  converter.fail = true;
  // Needs a path not yet in the tree: adding "/mnt/usb" again would return the existing entry with
  // its old frame.
  entry =
      manager->AddCustomObject(quibgui_test::Volume(&env.allocator, u"/opt", 0, false), nullptr);
  ASSERT_NE(entry, nullptr);
  // A failing converter does not stop the entry from being added; it falls back to the plain
  // folder frame.
  EXPECT_EQ(entry->iconFrame, 6);
  // The converter is destroyed at the end of this body, before the fixture releases the manager,
  // so the locator must not point at it any longer.
  env.locator.converter = nullptr;
}

TEST_F(ScanSettingsTest, EqualityOfScanObjects) {
  oqa::IAllocator* a = &env.allocator;
  // The path has to match as a whole, so "/a" and "/ab" differ. With 2 as the number after the
  // path, the flag makes no difference; with 1 it does. The last number counts in the row where
  // the flag is true and is ignored in the row where it is false.
  const struct {
    ScannerInfo left;
    ScannerInfo right;
    bool equal;
  } cases[] = {
      {quibgui_test::FixedArea(a, 1), quibgui_test::FixedArea(a, 2), false},
      {quibgui_test::FixedArea(a, 3), quibgui_test::FixedArea(a, 3), true},
      {quibgui_test::Volume(a, u"/a", 2, false), quibgui_test::Volume(a, u"/a", 2, true), true},
      {quibgui_test::Volume(a, u"/a", 2, false), quibgui_test::Volume(a, u"/ab", 2, false), false},
      {quibgui_test::Volume(a, u"/a", 1, false), quibgui_test::Volume(a, u"/a", 1, true), false},
      {quibgui_test::Volume(a, u"/a", 1, false, 1), quibgui_test::Volume(a, u"/a", 1, false, 2),
       true},
      {quibgui_test::Volume(a, u"/a", 1, true, 1), quibgui_test::Volume(a, u"/a", 1, true, 2),
       false},
  };
  for (const auto& c : cases) {
    // The row number, from the distance between c and the start of the array. It works because c
    // is a reference; a copy would lie outside the array.
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(ScanSettingsManager::SameScanObject(c.left, c.right), c.equal);
  }
}

TEST(ScanSettingsManagerCreation, WithoutAllocatorThrows) {
  oqa::test::RecordingTracer tracer;
  // Everything but the allocator is set, so the missing allocator is the one cause left for the
  // exception.
  quibgui_test::ScanLocator locator;
  locator.tracer = &tracer;
  try {
    // Built directly on the stack and not through CreateObjectNoQuery, so that the constructor's
    // exception arrives here as thrown.
    ScanSettingsManager manager(&locator);
    ADD_FAILURE() << "constructed without an allocator";
  } catch (const oqa::GetInterfaceException& error) {
    EXPECT_NE(std::string(error.what()).find("Can't get interface"), std::string::npos);
  }
}

// ---- the model and the tree view --------------------------------------------------------------

TEST_F(ScanSettingsTest, ModelRolesAndContract) {
  LoadFixture();
  ScanSettingsModel model;
  // Checks the model's answers against Qt's rules when it is built and again on the model's
  // signals; Fatal aborts the test program on a violation. It is declared after the model and so
  // destroyed before it.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_TRUE(model.SetManager(manager));
  EXPECT_TRUE(model.SetManager(manager));
  // One reference from the fixture and one from the model. Setting the same manager a second time
  // reports success but must not take a third.
  EXPECT_EQ(oqa::test::RefCount(manager), 2u);

  ASSERT_EQ(model.rowCount(), 6);
  const QModelIndex memory = model.index(0, 0);
  // 0x71 is 0x01 selectable, 0x10 user checkable, 0x20 enabled and 0x40 auto-tristate. Not among
  // them are editing and dragging.
  EXPECT_EQ(static_cast<int>(model.flags(memory)), 0x71);
  EXPECT_EQ(static_cast<int>(model.flags(QModelIndex())), 0);
  EXPECT_EQ(model.data(memory).toString(), QStringLiteral("System memory"));
  EXPECT_EQ(model.data(memory, Qt::SizeHintRole).toSize(), QSize(1, 20));
  EXPECT_EQ(model.data(memory, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(memory, ScanSettingsModel::kExpandedRole).toInt(), 0);
  EXPECT_FALSE(model.data(memory, Qt::ToolTipRole).isValid());
  // Startup objects: the picture at its path, 16 x 16.
  EXPECT_EQ(model.data(model.index(1, 0), Qt::DecorationRole).value<QPixmap>().size(),
            QSize(16, 16));
  // A group's child: its parent is the group's own index.
  const QModelIndex group = model.index(4, 0);
  const QModelIndex child = model.index(2, 0, group);
  EXPECT_EQ(model.data(child).toString(), QStringLiteral("/srv"));
  EXPECT_EQ(model.parent(child), group);
  // One past the last of three children: an invalid index, and not one that points at nothing.
  EXPECT_FALSE(model.index(3, 0, group).isValid());
  // The way back from entry to index has to yield the same row and parent as index(), or signals
  // would name the wrong row.
  EXPECT_EQ(model.IndexOfItem(Top(4)->children[2]), child);
  EXPECT_FALSE(model.IndexOfItem(nullptr).isValid());

  EXPECT_TRUE(model.setData(memory, 1, ScanSettingsModel::kExpandedRole));
  EXPECT_EQ(model.data(memory, ScanSettingsModel::kExpandedRole).toInt(), 1);
  // The flag is taken as an int: 1 was accepted just above, true is refused although it converts
  // to 1.
  EXPECT_FALSE(model.setData(memory, true, ScanSettingsModel::kExpandedRole));
  // A partial or a boolean check state is refused.
  EXPECT_FALSE(model.setData(memory, Qt::PartiallyChecked, Qt::CheckStateRole));
  EXPECT_FALSE(model.setData(memory, false, Qt::CheckStateRole));
  // The value 0 would be a valid check state; here it is the role that is refused.
  EXPECT_FALSE(model.setData(memory, 0, Qt::DisplayRole));
  // None of the refused calls has touched the entry.
  EXPECT_EQ(Top(0)->state, 2);

  // Created after the calls above, so that it counts just the reset caused by taking the manager
  // away.
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // False here says that there is no manager now, not that nothing happened: the model resets,
  // shows no rows and gives its reference back.
  EXPECT_FALSE(model.SetManager(nullptr));
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(oqa::test::RefCount(manager), 1u);
}

TEST_F(ScanSettingsTest, AllUncheckedReport) {
  LoadFixture();
  ScanSettingsModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetManager(manager);
  QSignalSpy unchecked(&model, &ScanSettingsModel::AllItemUnchecked);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Reads the newest report, so it may be called only after a change that has made the model send
  // one.
  const auto last = [&unchecked] { return unchecked.last().at(0).toBool(); };
  // Rows 3 and 4 are unticked from the start. After these three, row 5 is still ticked, so the
  // report has to stay false until that one goes as well.
  for (int row : {0, 1, 2}) {
    ASSERT_TRUE(model.setData(model.index(row, 0), 0, Qt::CheckStateRole));
    EXPECT_FALSE(last());
  }
  ASSERT_TRUE(model.setData(model.index(5, 0), 0, Qt::CheckStateRole));
  EXPECT_TRUE(last());
  // dataChanged under each parent with rows, never with invalid indexes.
  for (const QList<QVariant>& call : changed) {
    EXPECT_TRUE(call.at(0).toModelIndex().isValid());
    EXPECT_TRUE(call.at(1).toModelIndex().isValid());
  }
  // One ticked child of a group is enough to end the all-unchecked condition. Its twin below row 3
  // follows, which makes that group partly ticked.
  ASSERT_TRUE(model.setData(model.index(1, 0, model.index(4, 0)), 2, Qt::CheckStateRole));
  EXPECT_FALSE(last());
  EXPECT_EQ(Top(3)->state, 1);
  // Nothing was committed, so the saved states are those of the fixture: rows 0, 1, 2 and 5 ticked
  // again.
  model.RevertStateToSaved();
  EXPECT_FALSE(last());
  EXPECT_EQ(Top(3)->state, 0);
  // An entry of no state counts as not unchecked.
  for (ScanSettingsItem* entry : manager->TopLevelItems()) manager->SetState(entry, 0);
  // The states were set on the manager behind the model's back; RereadItems makes the model look
  // again and report.
  model.RereadItems();
  EXPECT_TRUE(last());
  // Written straight into the entry, so no parent or twin is updated; every other entry is still
  // at 0.
  Top(0)->state = -1;
  model.RereadItems();
  EXPECT_FALSE(last());

  // Without entries: no rows, all unchecked.
  ScanSettingsManager::Wrapper* empty = nullptr;
  ASSERT_TRUE(oqa::Succeeded(oqa::CreateObjectNoQuery<ScanSettingsManager>(&env.locator, &empty)));
  model.SetManager(empty);
  // The model holds its own reference by now, so the test can drop the one from the creation.
  empty->Release();
  model.RereadItems();
  EXPECT_EQ(model.rowCount(), 0);
  // With no entry to contradict it, the report is true, which counts an empty tree as unticked.
  EXPECT_TRUE(last());
}

TEST_F(ScanSettingsTest, IconsFromTheStrip) {
  ScannerList none(&env.allocator);
  ScanSettingsModel model;
  model.SetManager(manager);
  ScanSettingsItem* folder =
      manager->AddCustomObject(quibgui_test::Volume(&env.allocator, u"/x", 0, false), nullptr);
  ASSERT_NE(folder, nullptr);
  const ImageStrip strip(QStringLiteral(":/images/choice_module_icons_16.png"), 8);
  // Stays usable below, because the test changes fields of the entry and adds or removes no rows.
  const QModelIndex index = model.IndexOfItem(folder);
  const auto drawn = [&] { return model.data(index, Qt::DecorationRole).value<QPixmap>(); };
  // The entry has no picture path of its own, so its frame number picks the image from the strip.
  EXPECT_EQ(quibgui_test::MatchingFrame(drawn().toImage(), strip), 6);
  folder->iconPath = ":/images/no_such_picture.png";
  // A path that cannot be loaded falls back to the strip frame and does not leave the row without
  // an icon.
  EXPECT_EQ(quibgui_test::MatchingFrame(drawn().toImage(), strip), 6);
  folder->iconPath.clear();
  // Neither a path nor a frame: the decoration is a null pixmap.
  folder->iconFrame = -1;
  EXPECT_TRUE(drawn().isNull());
}

TEST_F(ScanSettingsTest, ViewExpandsTheFirstFlaggedEntry) {
  LoadFixture();
  ScanSettingsModel model;
  model.SetManager(manager);
  // Set before setModel, because the view looks at the flags when it gets its model.
  Top(4)->expanded = true;
  Top(3)->children[0]->expanded = true;  // not top-level: not looked at
  ScanSettingsTreeView view;
  view.setModel(&model);
  EXPECT_TRUE(view.isExpanded(model.index(4, 0)));
  // The flag on its child neither expands row 3 nor reaches the view in another way.
  EXPECT_FALSE(view.isExpanded(model.index(3, 0)));
  // The view's expansions reach the entries.
  QObject::connect(&view, &QTreeView::expanded, &model, &ScanSettingsModel::expanded);
  QObject::connect(&view, &QTreeView::collapsed, &model, &ScanSettingsModel::collapsed);
  // Row 3 opens and row 4 closes, the reverse of the flags the view started from, so the checks
  // below can pass only if both signals reached the entries.
  view.expand(model.index(3, 0));
  view.collapse(model.index(4, 0));
  EXPECT_TRUE(Top(3)->expanded);
  EXPECT_FALSE(Top(4)->expanded);
}

// ---- the dialog ---------------------------------------------------------------------------------

class OpenScanSettingsDlg : public ScanSettingsDlg {
 public:
  using ScanSettingsDlg::m_closeButton;
};

// Adds the registration a dialog depends on: it is not handed a manager but finds it through the
// interface manager, so that has to be set before a dialog is built.
class ScanSettingsDlgTest : public ScanSettingsTest {
 protected:
  ScanSettingsDlgTest() {
    LoadFixture();
    guiManager* gui = ICIDataSingleton<guiManager>::Instance();
    gui->SetScanSettingsManager(manager);
  }
  ~ScanSettingsDlgTest() override {
    // The singleton outlives the test and must not keep this tree. The type is spelled out because
    // it cannot be deduced from nullptr, and this runs before the base fixture releases the
    // manager.
    ICIDataSingleton<guiManager>::Instance()->SetScanSettingsManager<ScanSettingsManager>(nullptr);
  }
  // The check states of the top level, as the dialog's model shows them.
  static std::vector<int> States(ScanSettingsDlg& dialog) {
    // Read through the model as a view would do it; children are left out, so a group shows here
    // as 0, 1 or 2.
    std::vector<int> states;
    ScanSettingsModel* model = dialog.Model();
    for (int row = 0; row < model->rowCount(); ++row) {
      states.push_back(model->data(model->index(row, 0), Qt::CheckStateRole).toInt());
    }
    return states;
  }
  // Clicks the check box of the top-level row.
  static void ClickCheck(ScanSettingsDlg& dialog, int row) {
    QTreeView* tree = dialog.scanSettingsTree;
    const QModelIndex index = dialog.Model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualRect(index);
    // Without this feature the style reserves no room for a check box and the rectangle asked for
    // next would be of no use.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box =
        tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    // visualRect counts from the viewport's corner, so the click goes to the viewport and not to
    // the tree. The dialog has to be shown first, or the row has no proper place yet.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
  }
};

TEST_F(ScanSettingsDlgTest, FormAndTexts) {
  ScanSettingsDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(dialog.size(), QSize(498, 267));
  EXPECT_EQ(dialog.minimumSize(), QSize(0, 250));
  EXPECT_EQ(dialog.buttonAddObject->text(), QStringLiteral("Add object..."));
  EXPECT_EQ(dialog.lnkRestoreDefaultParams->text(), QStringLiteral("Restore default values"));
  EXPECT_EQ(dialog.buttonOk->text(), QStringLiteral("OK"));
  EXPECT_EQ(dialog.ButtonCancel->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(dialog.lnkRestoreDefaultParams->property("linkType").toBool());
  EXPECT_TRUE(dialog.buttonOk->isEnabled());
  EXPECT_EQ(dialog.Model()->rowCount(), 6);
}

TEST_F(ScanSettingsDlgTest, EveryWayOutButOkRevertsToTheSavedStates) {
  // The fixture's states, row by row; every way out below has to bring them back.
  const std::vector<int> saved = {2, 2, 2, 0, 0, 2};
  const struct {
    const char* name;
    std::function<void(OpenScanSettingsDlg&)> leave;
  } ways[] = {
      {"Cancel", [](OpenScanSettingsDlg& d) { QTest::mouseClick(d.ButtonCancel, Qt::LeftButton); }},
      {"Escape", [](OpenScanSettingsDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close button",
       [](OpenScanSettingsDlg& d) { QTest::mouseClick(d.m_closeButton, Qt::LeftButton); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    {
      OpenScanSettingsDlg dialog;
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      // Exactly the ticked rows, one click each, so that nothing stays ticked and OK is disabled.
      for (int row : {0, 1, 2, 5}) ClickCheck(dialog, row);
      EXPECT_EQ(States(dialog), std::vector<int>(6, 0));
      EXPECT_FALSE(dialog.buttonOk->isEnabled());
      way.leave(dialog);
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
      EXPECT_FALSE(dialog.isVisible());
    }
    // The manager is asked once the dialog is gone, so the states seen are those in the tree and
    // not a leftover of the dialog.
    EXPECT_EQ(Describe(manager->GetScanObjects()), (Strings{"memory", "startup", "boot", "/data"}));
    // A second dialog over the same manager starts from the reverted states, with OK enabled
    // again.
    ScanSettingsDlg next;
    EXPECT_EQ(States(next), saved);
    EXPECT_TRUE(next.buttonOk->isEnabled());
  }
  // OK keeps what was ticked.
  {
    ScanSettingsDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Unticks one row of four, so OK stays enabled and can be clicked.
    ClickCheck(dialog, 0);
    QTest::mouseClick(dialog.buttonOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  ScanSettingsDlg next;
  // Row 0 stays unticked in the next dialog, which shows that OK left the change in the shared
  // tree.
  EXPECT_EQ(States(next), (std::vector<int>{0, 2, 2, 0, 0, 2}));
}

TEST_F(ScanSettingsDlgTest, OkStartsDisabledOverAnUncheckedTree) {
  // Unticked before the dialog exists, so the button's state has to be worked out at construction
  // and not on a later click.
  for (ScanSettingsItem* entry : manager->TopLevelItems()) manager->SetState(entry, 0);
  ScanSettingsDlg dialog;
  EXPECT_FALSE(dialog.buttonOk->isEnabled());
}

TEST_F(ScanSettingsDlgTest, AddObjectThroughTheFolderDialog) {
  // A real folder is needed, since the file dialog accepts only what exists.
  const std::string folder = oqa::test::MakeTempFolder("scan-settings");
  ASSERT_FALSE(folder.empty());
  const QString path = QString::fromStdString(folder);
  // Answers the next folder dialog with the folder, noting where it opened and its options.
  QString openedAt;
  QFileDialog::Options options;
  QTimer answerer;
  // With interval 0 it fires once as soon as an event loop runs, which here is the loop of the
  // modal folder dialog.
  answerer.setSingleShot(true);
  answerer.setInterval(0);
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    // Gives null if something other than Qt's own file dialog is on top; the ASSERT then leaves
    // this lambda, not the test.
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(files, nullptr);
    // Noted before selectFile, which moves the dialog to the folder that holds the selection.
    openedAt = files->directory().absolutePath();
    options = files->options();
    files->selectFile(path);
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(files, "accept");
  });
  const auto answer = [&answerer] { answerer.start(); };
  {
    ScanSettingsDlg dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    answer();
    // Returns only after the folder dialog has closed, so the answer has to be scheduled before
    // this click.
    QTest::mouseClick(dialog.buttonAddObject, Qt::LeftButton);
    EXPECT_EQ(openedAt, QStringLiteral("/"));
    EXPECT_TRUE(options.testFlag(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(options.testFlag(QFileDialog::DontResolveSymlinks));
    ASSERT_EQ(dialog.Model()->rowCount(), 7);
    const QModelIndex added = dialog.Model()->index(6, 0);
    EXPECT_EQ(added.data().toString(), path);
    EXPECT_EQ(added.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // What the dialog builds for a picked folder. Type 4 has no word of its own in Describe, so it
    // is listed by its path.
    const ScannerInfo& object = manager->TopLevelItems().back()->object;
    EXPECT_EQ(object.osScannerType, 1u);
    EXPECT_EQ(object.scannerType, 4u);
    EXPECT_EQ(object.target.kind, 0u);
    EXPECT_EQ(object.target.targetClass, 4u);
    // The new row is the last one and could lie below the visible part; the dialog has to scroll
    // to it.
    EXPECT_TRUE(dialog.scanSettingsTree->viewport()->rect().intersects(
        dialog.scanSettingsTree->visualRect(added)));
    // Again: the same entry, ticked.
    ClickCheck(dialog, 6);
    // The row has to be unticked first, or the tick checked after the second round would prove
    // nothing.
    EXPECT_EQ(added.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    answer();
    QTest::mouseClick(dialog.buttonAddObject, Qt::LeftButton);
    // Picking the same folder again adds no row, so the index taken earlier still names it.
    EXPECT_EQ(dialog.Model()->rowCount(), 7);
    EXPECT_EQ(added.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
  }
  {
    // After Cancel it stays, unticked; the defaults untick it too.
    ScanSettingsDlg dialog;
    ASSERT_EQ(dialog.Model()->rowCount(), 7);
    // The folder was ticked when Cancel was clicked; it falls back to its saved state 0 but is not
    // removed.
    EXPECT_EQ(States(dialog), (std::vector<int>{2, 2, 2, 0, 0, 2, 0}));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // One row is ticked and one unticked away from its default, so restoring has to work in both
    // directions.
    ClickCheck(dialog, 6);
    ClickCheck(dialog, 0);
    QTest::mouseClick(dialog.lnkRestoreDefaultParams, Qt::LeftButton);
    EXPECT_EQ(States(dialog), (std::vector<int>{2, 2, 2, 0, 0, 2, 0}));
    // Restoring the defaults leaves the dialog open; the user still has to confirm or cancel.
    EXPECT_TRUE(dialog.isVisible());
  }
  oqa::test::RemoveTempFolder(folder);
}

}  // namespace

namespace {

// The client makes the scan-area tree and hands it to the interface manager; the quarantine
// access object only when the store exists.
TEST(ScanSettingsClient, CreatesTheTreeAndSkipsAMissingQuarantine) {
  // No fixture here, so the application object has to be made before anything of the interface is
  // touched.
  quibgui_test::EnsureApp();
  quibgui_test::ScanEnvironment env;
  auto* client = zeph::bl::BusinessLogicGuiOqa::CreateOrAddRefInstance(&env.locator);
  ASSERT_NE(client, nullptr);
  ScannerList selected(&env.allocator);
  ScannerList all(&env.allocator);
  quibgui_test::FixtureLists(&env.allocator, selected, all);
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  // The client builds the tree from both lists and registers it, so the test reads it back through
  // the interface manager.
  ASSERT_TRUE(client->CreateScanSettingsManager(selected, all));
  ASSERT_NE(gui->GetScanSettingsManager(), nullptr);
  EXPECT_EQ(gui->GetScanSettingsManager()->TopLevelItems().size(), 6u);
  EXPECT_EQ(Describe(gui->GetScanSettingsManager()->GetScanObjects()),
            (Strings{"memory", "startup", "boot", "/data"}));
  // Without a store the call returns 0 and registers nothing.
  EXPECT_EQ(client->CreateQuarantineManager(), 0);
  EXPECT_EQ(gui->GetQuarantineManager(), nullptr);
  // The singleton lives on after this test, while the tree draws on the allocator in env, so it is
  // dropped before env goes.
  gui->SetScanSettingsManager<ScanSettingsManager>(nullptr);
  client->Release();
}

}  // namespace
