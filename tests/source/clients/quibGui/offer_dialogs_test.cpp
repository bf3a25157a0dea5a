// The two offer dialogs: their forms, every way out with the "do not show again" marker that
// follows the box, the answers handed to the task controller, and the interface manager's calls
// that show them without waiting.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <functional>
#include <thread>

#include "MorvikBrowserDlg.h"
#include "OzvYixInstallerDlg.h"
#include "dialog_test_support.h"
#include "guiManager.h"
#include "guiThread.h"
#include "offer_test_support.h"

namespace {

using quibgui_test::OfferCallsController;
using quibgui_test::OfferDataFolder;
using ProductOffer = quibgui_test::SystemButtonsOf<OzvYixInstallerDlg>;
using PartnerOffer = quibgui_test::SystemButtonsOf<MorvikBrowserDlg>;

// Puts both offer dialogs in front of a controller that records calls as short strings and a data
// folder that holds the markers. A marker present when a dialog is built ticks its box, and
// leaving the dialog writes or removes the marker to match the box. The cases therefore prepare
// the folder first, build and show the dialog, clear the recorded calls, leave by one of the
// listed exits, and then compare calls and markers. The last case goes through the interface
// manager instead and needs a window object attached to it.
constexpr char kProductMarker[] = "DisableOzvYixAds";
constexpr char kPartnerMarker[] = "DisableMorvikAds";

template <class T>
T* OfferChild(const QWidget& dialog, const char* name) {
  // A missing child is reported by name and null is returned; callers that use the result at once
  // count on the name being right.
  T* child = dialog.findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The next widget after `from` that Tab stops at.
QWidget* NextTabStop(QWidget* from) {
  // The focus chain is a ring, so the walk ends when it comes back to its start, and null means
  // there is no other stop. Widgets that are disabled or take focus only by mouse are passed over.
  for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isEnabled()) return w;
  }
  return nullptr;
}

void ShowOffer(QWidget* dialog) {
  dialog->show();
  // Key presses and visibility checks need a window that is really on screen. The fatal check also
  // requires this helper to return void.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
}

// A way out of a shown offer dialog.
struct OfferExit {
  // Also the key by which cases pick an exit: "apply" marks the accepting one, whatever button
  // name was passed in.
  const char* name;
  std::function<void(QDialog&)> leave;
};

void PressButton(QDialog& dialog, const char* name) {
  OfferChild<QPushButton>(dialog, name)->click();
}

template <class Offer>
std::vector<OfferExit> OfferExits(const char* apply) {
  return {
      {"apply", [apply](QDialog& d) { PressButton(d, apply); }},
      {"Cancel", [](QDialog& d) { PressButton(d, "buttonCancel"); }},
      {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"frame", [](QDialog& d) { static_cast<Offer&>(d).CloseButton()->click(); }},
  };
}

class OfferDialogTest : public quibgui_test::GuiTest {
 protected:
  void SetUp() override { ASSERT_TRUE(data.IsValid()); }
  OfferCallsController controller;
  // Declared after the controller because it takes its address; members are built in this order
  // and destroyed in reverse.
  OfferDataFolder data{&controller};
};

TEST_F(OfferDialogTest, FormsAndTheirLook) {
  const struct {
    std::function<QDialog*(QWidget*)> make;
    QSize size;
    std::vector<std::pair<const char*, const char*>> texts;
  } forms[] = {
      {[](QWidget* p) { return new ProductOffer(p); },
       QSize(447, 340),
       // The line height as the percentage it stands for: a bare 130 is 130 lines to Qt.
       {{"label",
         "<p style=\"line-height:130%\"><span>The Velmarund application does not provide "
         "real-time protection.</span></p>"},
        {"checkDontShowAgain", "Do not show this offer again"},
        {"buttonCancel", "Cancel"},
        {"buttonApply", "Continue"},
        {"labelYixLogo", ""}}},
      {[](QWidget* p) { return new PartnerOffer(p); },
       QSize(488, 435),
       {{"label", "We recommend that you install the programm and configure Morvik:"},
        {"checkMorvikBrowser", "Download and install Morvik Browser"},
        {"checkMorvikService", "Download and install search settings and extensions for Morvik"},
        {"checkDontShowAgain", "Do not show this offer again"},
        {"buttonCancel", "Cancel"},
        {"buttonApply", "Accept and continue"},
        {"morvikLogoLabel", ""}}},
  };
  for (const auto& form : forms) {
    QWidget parent;
    parent.move(200, 150);
    // Declared after the parent, so the dialog is deleted first and takes itself off the parent's
    // list; in the other order it would be deleted twice.
    const std::unique_ptr<QDialog> dialog(form.make(&parent));
    SCOPED_TRACE(dialog->objectName().toStdString());
    EXPECT_EQ(dialog->size(), form.size);
    EXPECT_TRUE(dialog->windowTitle().isEmpty());
    // The parent stands at (200, 150), so the dialog opens 100 to the right of it and 60 below.
    EXPECT_EQ(dialog->pos(), QPoint(300, 210));  // over the parent, at 96 DPI
    for (const auto& [name, text] : form.texts) {
      SCOPED_TRACE(name);
      QWidget* widget = OfferChild<QWidget>(*dialog, name);
      ASSERT_NE(widget, nullptr);
      // Read as a property, so labels, check boxes and buttons go through the same comparison
      // without a cast to their own type.
      const QString shown = widget->property("text").toString();
      EXPECT_EQ(shown, QString::fromUtf8(text));
    }
    auto* apply = OfferChild<QPushButton>(*dialog, "buttonApply");
    EXPECT_TRUE(apply->isDefault());
    EXPECT_TRUE(apply->property("greenButton").toBool());
    EXPECT_FALSE(OfferChild<QCheckBox>(*dialog, "checkDontShowAgain")->isChecked());
    ShowOffer(dialog.get());
    EXPECT_EQ(dialog->size(), form.size);  // the texts fit: the layout does not grow it
    // Null here means the partner form; the two have different frame types, so each needs its own
    // cast to reach the buttons.
    auto* buttons = dynamic_cast<ProductOffer*>(dialog.get());
    if (buttons != nullptr) {
      EXPECT_FALSE(buttons->MinButton()->isVisible());
      EXPECT_FALSE(buttons->MaxButton()->isVisible());
      EXPECT_TRUE(buttons->CloseButton()->isVisible());
      // Tab goes Continue, Cancel, the box.
      EXPECT_EQ(NextTabStop(apply), OfferChild<QWidget>(*dialog, "buttonCancel"));
      EXPECT_EQ(NextTabStop(OfferChild<QWidget>(*dialog, "buttonCancel")),
                OfferChild<QWidget>(*dialog, "checkDontShowAgain"));
    } else {
      auto* partner = dynamic_cast<PartnerOffer*>(dialog.get());
      ASSERT_NE(partner, nullptr);
      EXPECT_FALSE(partner->MinButton()->isVisible());
      EXPECT_FALSE(partner->MaxButton()->isVisible());
      EXPECT_TRUE(OfferChild<QCheckBox>(*dialog, "checkMorvikBrowser")->isChecked());
      EXPECT_TRUE(OfferChild<QCheckBox>(*dialog, "checkMorvikService")->isChecked());
      EXPECT_TRUE(OfferChild<QLabel>(*dialog, "label_2")
                      ->text()
                      .contains(QLatin1String("\">desktop software</a>.")));
    }
  }
  // The dialogs above were destroyed without being left through an exit, and that alone must
  // neither call the controller nor write a marker.
  EXPECT_TRUE(controller.calls.empty());
  EXPECT_EQ(data.Entries(), QStringList());
}

TEST_F(OfferDialogTest, RussianTexts) {
  quibgui_test::RussianCatalogue russian;
  // Loaded before the dialogs are built, so that their texts are taken from it.
  ASSERT_TRUE(russian.Loaded());
  ProductOffer product;
  PartnerOffer partner;
  EXPECT_EQ(OfferChild<QPushButton>(product, "buttonApply")->text(), QStringLiteral("Продолжить"));
  EXPECT_TRUE(OfferChild<QLabel>(product, "label")->text().contains(QStringLiteral("реального")));
  EXPECT_EQ(OfferChild<QPushButton>(partner, "buttonApply")->text(),
            QStringLiteral("Принять и продолжить"));
  for (QDialog* dialog : {static_cast<QDialog*>(&product), static_cast<QDialog*>(&partner)}) {
    EXPECT_EQ(OfferChild<QCheckBox>(*dialog, "checkDontShowAgain")->text(),
              QStringLiteral("Больше не показывать это предложение"));
    EXPECT_EQ(OfferChild<QPushButton>(*dialog, "buttonCancel")->text(), QStringLiteral("Отмена"));
  }
  EXPECT_TRUE(OfferChild<QLabel>(partner, "label_2")->text().contains(QStringLiteral("</a>")));
  // The Russian texts fit the windows as well.
  for (QDialog* dialog : {static_cast<QDialog*>(&product), static_cast<QDialog*>(&partner)}) {
    // Taken before showing: a text too long for its place would make the layout enlarge the
    // window, and the sizes would differ.
    const QSize size = dialog->size();
    ShowOffer(dialog);
    EXPECT_EQ(dialog->size(), size);
  }
}

// The product offer: only "Continue" accepts; every way out stores the box as the marker.
TEST_F(OfferDialogTest, ProductOfferAnswersAndMarker) {
  for (const OfferExit& exit : OfferExits<ProductOffer>("buttonApply")) {
    // The box starts opposite to how it ends, so each run has to change the marker. Ticked begins
    // with no marker and must create one; cleared begins with one and must remove it. Cleared
    // comes second and so leaves the folder empty for the next exit; with the order swapped, the
    // next ticked run would find a marker already there.
    for (const bool ticked : {true, false}) {
      SCOPED_TRACE(std::string(exit.name) + (ticked ? " ticked" : " cleared"));
      // The box starts as the marker says; the marker ends as the box says.
      if (!ticked) data.Put(kProductMarker);
      ProductOffer dialog;
      auto* box = OfferChild<QCheckBox>(dialog, "checkDontShowAgain");
      EXPECT_EQ(box->isChecked(), !ticked);
      box->setChecked(ticked);
      ShowOffer(&dialog);
      // Cleared after showing, so the comparison below sees just what leaving the dialog caused.
      controller.calls.clear();
      exit.leave(dialog);
      EXPECT_FALSE(dialog.isVisible());
      const std::string answer = std::string(exit.name) == "apply" ? "ozvyix" : "stat 1";
      // Compared as a whole list: one call and no more. Any exit but "apply" reports "stat 1".
      EXPECT_EQ(controller.calls, std::vector<std::string>{answer});
      EXPECT_EQ(data.Has(kProductMarker), ticked);
      EXPECT_FALSE(data.Has(kPartnerMarker));
    }
  }
}

TEST_F(OfferDialogTest, PartnerOfferChoicesAndMarker) {
  {
    // The button follows the two boxes.
    PartnerOffer dialog;
    // Shown first, because the button's isVisible would be false in a dialog that is not on
    // screen.
    ShowOffer(&dialog);
    auto* browser = OfferChild<QCheckBox>(dialog, "checkMorvikBrowser");
    auto* search = OfferChild<QCheckBox>(dialog, "checkMorvikService");
    auto* apply = OfferChild<QPushButton>(dialog, "buttonApply");
    const struct {
      bool browser, search, shown;
    } steps[] = {{false, true, true},
                 {false, false, false},
                 {true, false, true},
                 {false, false, false},
                 {false, true, true}};
    for (const auto& step : steps) {
      SCOPED_TRACE(testing::Message() << step.browser << step.search);
      browser->setChecked(step.browser);
      search->setChecked(step.search);
      EXPECT_EQ(apply->isVisible(), step.shown);
      // The code is a sum of bits, 1 for the browser and 2 for the search settings: the step with
      // only search ticked gives 2, and both together would give 3.
      EXPECT_EQ(dialog.ChoiceCode(), (step.browser ? 1 : 0) | (step.search ? 2 : 0));
    }
    // Enter does not reach the hidden button.
    search->setChecked(false);
    // The last step left just the search box ticked, so clearing it leaves nothing chosen and the
    // default button hidden when Enter arrives.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(controller.calls.empty());
  }

  // Accepting hands the choice over; no way out sends anything else.
  const struct {
    // Row order matters: cleared and ticked rows alternate, and a cleared row removes the marker
    // that the ticked row after it expects to be absent. Two ticked rows in a row would fail the
    // check of the starting state.
    const char* exit;
    bool browser, search, ticked;
    std::vector<std::string> calls;
  } cases[] = {
      {"apply", true, false, false, {"morvik 1"}}, {"apply", false, true, true, {"morvik 2"}},
      {"apply", true, true, false, {"morvik 3"}},  {"Cancel", true, true, true, {}},
      {"Escape", true, false, false, {}},          {"frame", false, true, true, {}},
  };
  const std::vector<OfferExit> exits = OfferExits<PartnerOffer>("buttonApply");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exit << " " << c.browser << c.search << c.ticked);
    if (!c.ticked) data.Put(kPartnerMarker);
    PartnerOffer dialog;
    EXPECT_EQ(OfferChild<QCheckBox>(dialog, "checkDontShowAgain")->isChecked(), !c.ticked);
    OfferChild<QCheckBox>(dialog, "checkMorvikBrowser")->setChecked(c.browser);
    OfferChild<QCheckBox>(dialog, "checkMorvikService")->setChecked(c.search);
    OfferChild<QCheckBox>(dialog, "checkDontShowAgain")->setChecked(c.ticked);
    ShowOffer(&dialog);
    controller.calls.clear();
    for (const OfferExit& exit : exits) {
      if (std::string(exit.name) == c.exit) exit.leave(dialog);
    }
    EXPECT_FALSE(dialog.isVisible());
    // Unlike the product offer, a refusal here leaves the list empty; there is no "stat 1".
    EXPECT_EQ(controller.calls, c.calls);
    EXPECT_EQ(data.Has(kPartnerMarker), c.ticked);
    EXPECT_FALSE(data.Has(kProductMarker));
  }
}

// The interface manager shows each offer through its slot, directly on the Qt thread and as a
// waited-for queued call from any other, and returns without waiting for an answer.
TEST_F(OfferDialogTest, ManagerShowsTheOffersWithoutWaiting) {
  // Both calls are made before a window object is attached and must return with no dialog shown,
  // which the empty list below confirms.
  guiManager* gui = ICIDataSingleton<guiManager>::Instance();
  gui->ShowOzvYixAds();  // no window object: nothing
  gui->ShowMorvikAds();
  const auto offers = [] {
    std::vector<QWidget*> shown;
    // Looks through the whole application, since the manager gives back no pointer to what it
    // showed. Hidden windows are left out.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if ((qobject_cast<OzvYixInstallerDlg*>(window) != nullptr ||
           qobject_cast<MorvikBrowserDlg*>(window) != nullptr) &&
          window->isVisible()) {
        shown.push_back(window);
      }
    }
    return shown;
  };
  EXPECT_TRUE(offers().empty());

  guiThread window;
  gui->AttachGuiThread(&window);
  gui->ShowOzvYixAds();
  std::atomic<bool> returned{false};
  // The worker's call is carried out by this thread, so events have to be processed until the flag
  // is set. Joining at once would block the thread the worker is waiting for.
  std::thread worker([&] {
    gui->ShowMorvikAds();
    returned = true;
  });
  while (!returned) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  std::vector<QWidget*> shown = offers();
  // Both offers are still open although nobody has answered them, so neither call waited.
  ASSERT_EQ(shown.size(), 2U);
  for (QWidget* offer : shown) {
    SCOPED_TRACE(offer->objectName().toStdString());
    EXPECT_FALSE(offer->isModal());
    // Shown without a main window, an offer goes when it closes.
    QPointer<QWidget> alive(offer);
    offer->close();
    // Closing only schedules the deletion; with no event loop running it is delivered here, and
    // then the pointer must be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
  }
  // Two offers were closed but one call is expected: the product offer reports its refusal and the
  // partner offer stays silent.
  EXPECT_EQ(controller.calls, std::vector<std::string>{"stat 1"});
  // The manager is a singleton and the window a local, so the link is cut before the window goes
  // out of scope.
  gui->AttachGuiThread(nullptr);
}

}  // namespace
