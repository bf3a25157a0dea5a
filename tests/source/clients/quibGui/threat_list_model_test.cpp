// The threat list model: its roles over the interface manager's rows, the refusals of setData, the
// bulk actions, the selected text on the clipboard, the sort proxy and Qt's model contract.
#include <QSignalSpy>
#include <QTranslator>

#include "threat_test_support.h"

namespace {

using quibgui_test::ThreatRow;
using quibgui_test::ThreatRows;
using Model = ThreatListModel;

// The value of -1, which stands for no chosen action in a row, read as an unsigned number of 32
// bits.
constexpr uint kReadsNone = 4294967295U;

class ThreatListModelTest : public quibgui_test::ThreatRowsTest {};

// Two contrasting rows are read through each role: one with a kind, parameters, actions and a
// choice, and one with none of these. The table also asks for roles and indexes that must give
// nothing.
TEST_F(ThreatListModelTest, RolesOfARow) {
  ThreatRows() = {
      ThreatRow(L"Trojan.Agent", L"/tmp/a.bin", {3, 0, 2, 1, 4}, 2, quibgui_test::TwoDigests()),
      ThreatRow(L"Adware.X", L"/tmp/b.bin"),
  };
  ThreatRows()[0].threatKind = 6;
  ThreatRows()[0].dangerLevel = 3;
  // Without a kind the category falls back on the danger level, so 2 reads as "Medium risk".
  ThreatRows()[1].threatKind = 0;
  ThreatRows()[1].dangerLevel = 2;
  // Made once the rows are in place, because the states it keeps for each row are set up from
  // them.
  Model model;
  const QModelIndex first = model.index(0, 0);
  const QModelIndex second = model.index(1, 0);
  const struct {
    const char* what;
    QModelIndex index;
    int role;
    QVariant expected;  // invalid: the role gives nothing
  } cases[] = {
      {"display", first, Qt::DisplayRole, QStringLiteral("Trojan.Agent")},
      {"name", first, Model::DetectNameRole, QStringLiteral("Trojan.Agent")},
      {"object", first, Model::ObjectRole, QStringLiteral("/tmp/a.bin")},
      {"type 6", first, Model::CategoryRole, QStringLiteral("Object detected using RPN")},
      {"danger 3", first, Model::CategoryColorRole, QStringLiteral("red")},
      {"danger 2 without a type", second, Model::CategoryRole, QStringLiteral("Medium risk")},
      {"danger 2", second, Model::CategoryColorRole, QStringLiteral("orange")},
      {"parameters", first, Model::HasParametersRole, true},
      {"no parameters", second, Model::HasParametersRole, false},
      {"chosen", first, Model::SelectedActionRole, 2U},
      {"none", second, Model::SelectedActionRole, kReadsNone},
      {"highlight", first, Model::HighlightColorRole, QColor(Qt::black)},
      {"allowed", first, Model::AllowedActionCountRole, 5U},
      {"no allowed", second, Model::AllowedActionCountRole, 0U},
      {"collapsed", first, Model::ExpandedRole, false},
      {"selected text", first, Model::SelectedTextRole, QVariant()},
      {"edit", first, Qt::EditRole, QVariant()},
      {"tool tip", first, Qt::ToolTipRole, QVariant()},
      {"267", first, Qt::UserRole + 11, QVariant()},
      {"beyond the rows", model.index(2, 0), Qt::DisplayRole, QVariant()},
      {"invalid index", QModelIndex(), Model::DetectNameRole, QVariant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An invalid variant equals another invalid one, so the same comparison covers the roles that
    // give nothing.
    EXPECT_EQ(model.data(c.index, c.role), c.expected);
  }

  const auto parameters = model.data(first, Model::ParametersRole).value<param_list_t>();
  ASSERT_EQ(parameters.size(), 2);
  // The name is translated when it is read. The expected text goes through the same translation,
  // so the check doesn't depend on the language.
  EXPECT_EQ(parameters[0].first, QCoreApplication::translate("qtgui", "MD5:"));
  EXPECT_EQ(parameters[0].second, QVariant(QStringLiteral("0cc175b9c0f1b6a831c399e269772661")));
  EXPECT_EQ(parameters[1].first, QCoreApplication::translate("qtgui", "SHA256:"));
  const auto actions = model.data(first, Model::ActionsRole).value<action_list_t>();
  // The row names its actions as 3, 0, 2, 1, 4. The role gives a map, so they come out by
  // ascending code with the text belonging to each.
  EXPECT_EQ(actions.keys(), QList<int>({0, 1, 2, 3, 4}));
  EXPECT_EQ(actions.values(),
            QStringList({"Skip", "Copy to quarantine", "Delete", "Disinfect", "Restore"}));
  EXPECT_TRUE(model.data(second, Model::ActionsRole).value<action_list_t>().isEmpty());

  // The colour belongs to the model and not to a row: set once, it is also read from the second
  // row.
  model.SetHighlightColor(Qt::red);
  EXPECT_EQ(model.data(second, Model::HighlightColorRole), QVariant(QColor(Qt::red)));
}

// A kind from 1 to 10 decides the category alone. With 0 or 11 the danger level gives it instead,
// so 11 with level 2 is "Medium risk" and 11 with level 0 is empty. The colour follows the level
// in either case, and the levels 0 and 4 have none.
TEST_F(ThreatListModelTest, CategoryOfEveryTypeAndLevel) {
  const struct {
    std::uint32_t type;
    std::uint32_t danger;
    const char* category;
    const char* color;  // null: no colour
  } cases[] = {
      {1, 1, "Virus", "green"},
      {2, 2, "Trojan program", "orange"},
      {3, 3, "Malicious program", "red"},
      {4, 0, "Auto-dialer", nullptr},
      {5, 1,
       "Legal software that can be used by criminals to damage your computer or personal data",
       "green"},
      {6, 3, "Object detected using RPN", "red"},
      {7, 2, "Advertising software", "orange"},
      {8, 1, "Software for remote administration", "green"},
      {9, 4, "Password management software", nullptr},
      {10, 3, "User activity monitoring software", "red"},
      {0, 1, "Low risk", "green"},
      {0, 2, "Medium risk", "orange"},
      {0, 3, "High risk", "red"},
      {0, 0, "", nullptr},
      {11, 0, "", nullptr},
      {11, 2, "Medium risk", "orange"},
  };
  for (const auto& c : cases) {
    ThreatInfoBlock row = ThreatRow(L"n", L"o");
    row.threatKind = c.type;
    row.dangerLevel = c.danger;
    // Rows are added in the order of the table, so a row's number is also the number of its case.
    ThreatRows().push_back(row);
  }
  Model model;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model.data(model.index(i, 0), Model::CategoryRole).toString(),
              QString::fromUtf8(cases[i].category));
    const QVariant color = model.data(model.index(i, 0), Model::CategoryColorRole);
    // No colour means an invalid variant, not an empty text; a view can then keep its own colour.
    if (cases[i].color == nullptr) {
      EXPECT_FALSE(color.isValid());
    } else {
      EXPECT_EQ(color.toString(), QLatin1String(cases[i].color));
    }
  }
}

TEST_F(ThreatListModelTest, TextsFollowTheCatalogue) {
  // "Skip" is used as a parameter name because the catalogue has a translation for it. "MD5:"
  // reads the same in both languages.
  ThreatRows() = {ThreatRow(L"n", L"o", {0, 1}, -1, {{"Skip", "value"}, {"MD5:", "abc"}})};
  QTranslator translator;
  ASSERT_TRUE(translator.load(QStringLiteral(":/qtgui_ru")));
  // The texts are looked up when a role is read, so the translator has to stay installed for all
  // the reads below.
  QCoreApplication::installTranslator(&translator);
  Model model;
  const QModelIndex index = model.index(0, 0);
  EXPECT_EQ(model.data(index, Model::CategoryRole).toString(), QStringLiteral("Вирус"));
  const auto parameters = model.data(index, Model::ParametersRole).value<param_list_t>();
  ASSERT_EQ(parameters.size(), 2);
  EXPECT_EQ(parameters[0].first, QStringLiteral("Пропустить"));  // names are "qtgui" texts
  EXPECT_EQ(parameters[1].first, QStringLiteral("MD5:"));
  EXPECT_EQ(model.data(index, Model::ActionsRole).value<action_list_t>().value(1),
            QStringLiteral("Поместить на карантин"));
  // The translator is a local object and the application is shared between the cases; the later
  // ones expect the English texts.
  QCoreApplication::removeTranslator(&translator);
}

// A row has no children, so as a parent it has no rows and no columns, and an index below it is
// invalid. Qt's views rely on this to treat the model as a list.
TEST_F(ThreatListModelTest, AFlatListOfOneColumn) {
  ThreatRows() = {ThreatRow(L"a", L"1"), ThreatRow(L"b", L"2")};
  Model model;
  const QModelIndex row = model.index(1, 0);
  EXPECT_TRUE(row.isValid());
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.columnCount(), 1);
  EXPECT_EQ(model.rowCount(row), 0);
  EXPECT_EQ(model.columnCount(row), 0);
  EXPECT_FALSE(model.index(0, 0, row).isValid());
  // The one column is 0 and the rows are 0 and 1; the first number past either end gives an
  // invalid index.
  EXPECT_FALSE(model.index(0, 1).isValid());
  EXPECT_FALSE(model.index(2, 0).isValid());
  EXPECT_FALSE(model.parent(row).isValid());
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
  EXPECT_EQ(model.flags(row), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

// One model takes the cases in order, so a refused value can also be seen in what is left at the
// end. A call counts as stored by its result, and the number of dataChanged signals is checked
// with it.
TEST_F(ThreatListModelTest, SetDataStoresOnlyWhatARowAllows) {
  ThreatRows() = {ThreatRow(L"a", L"1", {0, 2}), ThreatRow(L"b", L"2")};
  Model model;
  // The model reads the rows directly, so an index for this one is valid, but it has no state for
  // it. Expansion and selected text live in the states and are refused here; the action lives in
  // the row itself and is stored.
  ThreatRows().push_back(ThreatRow(L"late", L"3", {0}));  // beyond the row states
  QSignalSpy changed(&model, &Model::dataChanged);
  const QModelIndex first = model.index(0, 0);
  const QModelIndex late = model.index(2, 0);
  const struct {
    const char* what;
    QModelIndex index;
    QVariant value;
    int role;
    bool stored;
    int changes;
  } cases[] = {
      {"allowed action", first, 2U, Model::SelectedActionRole, true, 1},
      {"action the row does not allow", first, 3U, Model::SelectedActionRole, false, 0},
      {"none", first, kReadsNone, Model::SelectedActionRole, false, 0},
      {"a row without actions", model.index(1, 0), 0U, Model::SelectedActionRole, false, 0},
      {"expand", first, true, Model::ExpandedRole, true, 1},
      {"selected text", first, QStringLiteral("x"), Model::SelectedTextRole, true, 0},
      {"invalid value", first, QVariant(), Model::ExpandedRole, false, 0},
      {"display", first, QStringLiteral("y"), Qt::DisplayRole, false, 0},
      {"expand beyond the row states", late, true, Model::ExpandedRole, false, 0},
      {"text beyond the row states", late, QStringLiteral("x"), Model::SelectedTextRole, false, 0},
      {"action beyond the row states", late, 0U, Model::SelectedActionRole, true, 1},
      {"invalid index", QModelIndex(), true, Model::ExpandedRole, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The spy gathers signals across the cases, so it is emptied to count those of one call.
    changed.clear();
    EXPECT_EQ(model.setData(c.index, c.value, c.role), c.stored);
    // An assertion, because the next check reads the first signal's arguments and they must exist.
    ASSERT_EQ(changed.size(), c.changes);
    if (c.changes == 1) {
      EXPECT_EQ(changed[0][0].toModelIndex(), c.index);
    }
  }
  // The 2 from the first case is still there: neither the action that is not allowed nor the value
  // for none has replaced it.
  EXPECT_EQ(ThreatRows()[0].selectedAction, 2);
  EXPECT_EQ(ThreatRows()[1].selectedAction, -1);
  EXPECT_EQ(ThreatRows()[2].selectedAction, 0);
  EXPECT_TRUE(model.data(first, Model::ExpandedRole).toBool());
  EXPECT_FALSE(model.data(late, Model::ExpandedRole).toBool());
  // There are three rows, so row 5 doesn't exist and the call reports that nothing was stored.
  EXPECT_FALSE(model.SetAction(5, 0));
  EXPECT_TRUE(model.SetAction(0, 0));
  EXPECT_EQ(ThreatRows()[0].selectedAction, 0);
}

// Rows A to E: allowed actions, default, process action and quarantine choice varied.
class ThreatListBulkTest : public ThreatListModelTest {
 protected:
  void SetUp() override {
    ThreatListModelTest::SetUp();
    // Must come after the base's set-up, so that the rows made here are the ones the test finds.
    FillRows();
  }
  static void FillRows() {
    // Replaces the rows instead of adding to them, so it can be called again in the middle of a
    // test to undo a bulk action.
    ThreatRows().clear();
    const struct {
      std::vector<std::int64_t> allowed;
      std::int64_t selected, recommended, neutralize, quarantine;
    } rows[] = {
        {{0, 1, 2}, -1, 2, 2, 1},  // A
        {{0, 3}, 0, -1, 3, 0},     // B
        {{}, -1, -1, 3, 0},        // C: nothing can be done
        {{0, 1}, -1, 1, -1, 1},    // D
        {{0, 2}, 2, 0, 0, -1},     // E
    };
    for (const auto& r : rows) {
      ThreatInfoBlock row = ThreatRow(L"n", L"o", r.allowed, r.selected);
      row.recommendedAction = r.recommended;
      row.neutralizeAction = r.neutralize;
      row.quarantineAllowed = r.quarantine;
      ThreatRows().push_back(row);
    }
  }
  // The chosen action of each row in order, so that one comparison covers all the rows.
  static std::vector<std::int64_t> Selected() {
    std::vector<std::int64_t> selected;
    for (const ThreatInfoBlock& row : ThreatRows()) selected.push_back(row.selectedAction);
    return selected;
  }
};

// The default takes the recommended column as it is, so B loses its 0 to -1. Skip gives 0 to the
// rows that allow it. The quarantine choice is taken even for C, while E with -1 keeps its 2.
// Processing leaves C at -1, although its column says 3, because C allows nothing.
TEST_F(ThreatListBulkTest, EachSlotSetsTheRowsAndTellsTheView) {
  using Slot = void (Model::*)();
  const struct {
    const char* what;
    Slot slot;
    std::vector<std::int64_t> selected;
  } cases[] = {
      {"default", &Model::setDefaultAction, {2, -1, -1, 1, 0}},
      {"skip", &Model::setSkipAction, {0, 0, -1, 0, 0}},
      {"quarantine", &Model::setCopyToQuarantineAction, {1, 0, 0, 1, 2}},
      {"process", &Model::processAllAction, {2, 3, -1, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous slot has changed the rows, so each case starts from the original ones, and with
    // a new model.
    FillRows();
    Model model;
    // A colour other than the initial black, so that a reset can be seen. The default action puts
    // black back; the other three leave the red.
    model.SetHighlightColor(Qt::red);
    model.setData(model.index(0, 0), QStringLiteral("selected"), Model::SelectedTextRole);
    // One list for all four signals: it records their order, which separate spies would not show.
    QStringList order;
    QObject::connect(&model, &Model::clearSelectionRect, [&] { order << "clearSelectionRect"; });
    QObject::connect(&model, &Model::closeAllEditors, [&] {
      order << QStringLiteral("closeAllEditors");
      // The copy is made while the signal is being sent. The clipboard is found empty below, so
      // the selected text was removed before the editors were told to close.
      model.copySelectedAction();  // the selection is gone by now
    });
    QObject::connect(&model, &Model::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                       order << QStringLiteral("dataChanged %1-%2").arg(from.row()).arg(to.row());
                     });
    QObject::connect(&model, &Model::viewUpdate, [&] { order << "viewUpdate"; });
    (model.*c.slot)();
    EXPECT_EQ(Selected(), c.selected);
    // The selection goes first, then the editors, then one dataChanged over all five rows instead
    // of one for each, and the request to repaint comes last.
    EXPECT_EQ(order, QStringList({"clearSelectionRect", "closeAllEditors", "dataChanged 0-4",
                                  "viewUpdate"}));
    EXPECT_EQ(ClipboardText(), QString());
    EXPECT_EQ(model.data(model.index(0, 0), Model::HighlightColorRole).value<QColor>(),
              c.slot == &Model::setDefaultAction ? QColor(Qt::black) : QColor(Qt::red));
  }
}

// A row is pending if it allows actions and has none chosen. The answer is true when no row is.
TEST_F(ThreatListBulkTest, AllActionsSelected) {
  Model model;
  // A and D allow actions and have none chosen yet.
  EXPECT_FALSE(model.AllActionsSelected());
  model.setSkipAction();
  EXPECT_TRUE(model.AllActionsSelected());  // only C, which allows nothing, is pending
  model.setDefaultAction();
  EXPECT_FALSE(model.AllActionsSelected());  // B's default is none
  ThreatRows().clear();
  // Without rows nothing is pending.
  EXPECT_TRUE(model.AllActionsSelected());
  QSignalSpy changed(&model, &Model::dataChanged);
  QSignalSpy update(&model, &Model::viewUpdate);
  model.setSkipAction();
  EXPECT_EQ(changed.size(), 0);  // nothing to announce over no rows
  // The view is still asked to repaint, even when there is no row whose data could have changed.
  EXPECT_EQ(update.size(), 1);
}

// The proxy knows two groups, pending and not. Within a group the rows keep their order from the
// source: B and C are pending and come first, then A, D and E follow.
TEST_F(ThreatListModelTest, SortingBringsThePendingRowsFirst) {
  ThreatRows() = {ThreatRow(L"A", L"1", {0}, 0), ThreatRow(L"B", L"2", {0}),
                  ThreatRow(L"C", L"3", {0, 1}), ThreatRow(L"D", L"4", {2}, 2),
                  ThreatRow(L"E", L"5")};  // no actions: never pending
  Model model;
  MySortModel sorted;
  sorted.setSourceModel(&model);
  sorted.sort(0);
  QStringList names;
  for (int i = 0; i < sorted.rowCount(); ++i) names << sorted.index(i, 0).data().toString();
  EXPECT_EQ(names, QStringList({"B", "C", "A", "D", "E"}));

  // Makes the protected comparison callable, so it can be tried with arguments that a sort would
  // not pass.
  struct Unsourced : MySortModel {
    using MySortModel::lessThan;
  } unsourced;
  // Without a source model there is nothing to compare, and the answer must be false, not a crash.
  EXPECT_FALSE(unsourced.lessThan(QModelIndex(), QModelIndex()));
  Unsourced sourced;
  sourced.setSourceModel(&model);
  // An index that doesn't exist sorts before nothing and nothing sorts before it.
  EXPECT_FALSE(sourced.lessThan(model.index(0, 0), QModelIndex()));
  // B is pending and A has its action, so B comes first.
  EXPECT_TRUE(sourced.lessThan(model.index(1, 0), model.index(0, 0)));
}

// No view takes part here: selectAll fills in each row's text itself, and the copy joins the texts
// with the separator.
TEST_F(ThreatListModelTest, SelectAllCopiesEveryRowsText) {
  const QString separator =
      QStringLiteral("\n") + QString(56, QLatin1Char('-')) + QStringLiteral("\n");
  ThreatRows() = {ThreatRow(L"Trojan.A", L"/tmp/a", {0}, -1, quibgui_test::TwoDigests()),
                  ThreatRow(L"Virus.B", L"/tmp/b")};
  // Without a kind the third line is taken from the danger level, here "Low risk" for 1.
  ThreatRows()[1].threatKind = 0;
  ThreatRows()[1].dangerLevel = 1;
  Model model;
  model.selectAll();
  model.copySelectedAction();
  EXPECT_EQ(ClipboardText(),
            QStringLiteral("Trojan.A\n/tmp/a\nVirus") + separator + "Virus.B\n/tmp/b\nLow risk");

  // An expanded row also gives its parameters, one to a line and indented. The texts are made by
  // selectAll, so it has to be called again after the change.
  model.setData(model.index(0, 0), true, Model::ExpandedRole);
  model.selectAll();
  model.copySelectedAction();
  EXPECT_EQ(ClipboardText(),
            QStringLiteral("Trojan.A\n/tmp/a\nVirus"
                           "\n    MD5:  0cc175b9c0f1b6a831c399e269772661"
                           "\n    SHA256:  "
                           "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb") +
                separator + "Virus.B\n/tmp/b\nLow risk");

  // Rows added after the model was made get their states from selectAll.
  ThreatRows().push_back(ThreatRow(L"Late", L"/tmp/c"));
  // Back to the collapsed state, so the digests must be missing from the next copy.
  model.collapseAll();
  model.selectAll();
  // Accepted now, whereas SetDataStoresOnlyWhatARowAllows shows that it is refused for a row
  // without a state.
  EXPECT_TRUE(model.setData(model.index(2, 0), true, Model::ExpandedRole));
  // A row with an empty text is left out of the copy together with its separator, so the first and
  // the third row stand next to each other.
  model.setData(model.index(1, 0), QString(), Model::SelectedTextRole);
  model.copySelectedAction();
  EXPECT_EQ(ClipboardText(),
            QStringLiteral("Trojan.A\n/tmp/a\nVirus") + separator + "Late\n/tmp/c\nVirus");

  model.clearSelection();
  model.copySelectedAction();
  // Copying with nothing selected empties the clipboard; the text of the copy before does not stay
  // on it.
  EXPECT_EQ(ClipboardText(), QString());
  ThreatRows().clear();
  QSignalSpy update(&model, &Model::viewUpdate);
  model.selectAll();
  // With no rows there is no text to set, but the view is still told to repaint.
  EXPECT_EQ(update.size(), 1);
}

TEST_F(ThreatListModelTest, ExpandAndCollapseAllRelayTheLayout) {
  ThreatRows() = {ThreatRow(L"a", L"1"), ThreatRow(L"b", L"2")};
  Model model;
  // The two signals must come in pairs, one before and one after the change, so each is counted by
  // itself.
  int about = 0;
  int changed = 0;
  QObject::connect(&model, &Model::layoutAboutToBeChanged, [&] { ++about; });
  QObject::connect(&model, &Model::layoutChanged, [&] { ++changed; });
  QSignalSpy editors(&model, &Model::closeAllEditors);
  model.expendAll();
  EXPECT_TRUE(model.data(model.index(0, 0), Model::ExpandedRole).toBool());
  EXPECT_TRUE(model.data(model.index(1, 0), Model::ExpandedRole).toBool());
  model.collapseAll();
  EXPECT_FALSE(model.data(model.index(1, 0), Model::ExpandedRole).toBool());
  // One pair for each of the two calls, however many rows were changed by it.
  EXPECT_EQ(about, 2);
  EXPECT_EQ(changed, 2);
  // Both calls also close the editors, because the rows change their height and an open editor
  // would be left in the wrong place.
  EXPECT_EQ(editors.size(), 2);
}

// Qt's testers watch the source and the proxy while each kind of change runs once. They check on
// every signal, and in this mode the first breach of the contract ends the test program, so most
// calls need no check of their own.
TEST_F(ThreatListModelTest, KeepsQtsModelContract) {
  for (int i = 0; i < 6; ++i) ThreatRows().push_back(quibgui_test::SampleThreatRow(i));
  Model model;
  MySortModel sorted;
  // Attached before the proxy, so the source is watched from the moment something is connected to
  // it.
  QAbstractItemModelTester sourceTester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
  sorted.setSourceModel(&model);
  QAbstractItemModelTester proxyTester(&sorted,
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
  sorted.sort(0);
  model.setSkipAction();
  model.setDefaultAction();
  model.setCopyToQuarantineAction();
  model.processAllAction();
  model.expendAll();
  model.collapseAll();
  // Goes through the proxy, which must map its own row to the right one of the source and pass the
  // signal back with its own index.
  sorted.setData(sorted.index(0, 0), true, Model::ExpandedRole);
  sorted.setData(sorted.index(1, 0), 0U, Model::SelectedActionRole);
  sorted.setData(sorted.index(2, 0), QStringLiteral("x"), Model::SelectedTextRole);
  model.selectAll();
  model.clearSelection();
  sorted.sort(0);
  // Sorting and the changes rearrange or alter rows, but none may be lost or doubled.
  EXPECT_EQ(sorted.rowCount(), 6);
}

}  // namespace
