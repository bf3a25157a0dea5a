// The text, duration, plural, environment-list and DPI helpers.
#include <QTranslator>

#include "gui_test_support.h"

namespace {

using GuiUtilTest = quibgui_test::GuiTest;

// Runs before the application object exists when the binary runs as a whole; CTest runs every
// case in a process of its own.
TEST(GuiUtilBeforeApplication, TrToWStringReadsUtf8) {
  // Any earlier case that called EnsureApp in this process leaves the application alive, and the
  // conversion would then no longer be tested without one.
  if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "the application exists already";
  EXPECT_EQ(gui_util::TrToWString(nullptr), std::wstring());
  const std::wstring text = gui_util::TrToWString("Проверка");
  EXPECT_EQ(text, std::wstring(L"Проверка"));
  // Eight Cyrillic letters take 16 bytes in UTF-8, so widening byte by byte would give 16 here.
  EXPECT_EQ(text.size(), 8U);
}

TEST_F(GuiUtilTest, TrToWStringAndTranslateUseTheCatalogue) {
  EXPECT_EQ(gui_util::TrToWString(nullptr), std::wstring());
  // Has to come before the catalogue is installed: a text without a translation comes back
  // unchanged.
  EXPECT_EQ(gui_util::Translate(QStringLiteral("en")), QStringLiteral("en"));  // no catalogue yet
  QTranslator translator;
  // A failed load ends the case here, before anything is registered that would need undoing.
  ASSERT_TRUE(translator.load(QStringLiteral(":/qtgui_ru")));
  QCoreApplication::installTranslator(&translator);
  gui_util::SetModuleTranslator(&translator);
  EXPECT_EQ(gui_util::TrToWString("en"), std::wstring(L"ru"));
  EXPECT_EQ(gui_util::Translate(QStringLiteral("Skip")), QStringLiteral("Пропустить"));
  EXPECT_EQ(gui_util::Translate(QStringLiteral("no such text")), QStringLiteral("no such text"));
  // The translator is a local, so both registrations are undone before it is destroyed, and later
  // cases in the same process start without the catalogue.
  gui_util::SetModuleTranslator(nullptr);
  QCoreApplication::removeTranslator(&translator);
}

// With the limit set, the phrase depends on the hours left after whole days are taken off, not on
// the total: 25 h is 1 day and 1 h and prints in full, while 26 h leaves 2 h and gives the phrase.
// The days field appears from 24 h on.
TEST_F(GuiUtilTest, FormatDuration) {
  constexpr qint64 kHour = 3600 * 1000;
  const struct {
    qint64 ms;
    bool limit;
    const char* text;
  } cases[] = {
      {0, false, "00:00:00"},
      {3723 * 1000, false, "01:02:03"},
      {2 * kHour, true, "more than hour"},
      {2 * kHour, false, "02:00:00"},
      {7'199'000, true, "01:59:59"},
      {24 * kHour, false, "1:00:00:00"},
      {25 * kHour, true, "1:01:00:00"},  // the hours field is 1
      {26 * kHour, true, "more than hour"},
      {90'061'000, false, "1:01:01:01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(gui_util::FormatDuration(c.ms, c.limit), QString::fromUtf8(c.text));
  }
}

// The last two digits go first: 11 to 14 take the "many" form, and so does 111 (111 % 100 = 11).
// Otherwise the last digit decides, so 21 and 101 go with 1, and 22 and 24 with 2 and 4.
TEST_F(GuiUtilTest, PluralFormFollowsTheRussianRule) {
  const QString one = QStringLiteral("one");
  const QString few = QStringLiteral("few");
  const QString many = QStringLiteral("many");
  const struct {
    unsigned n;
    const QString& form;
  } cases[] = {{1, one},  {21, one}, {101, one}, {2, few},   {4, few},   {22, few},  {24, few},
               {0, many}, {5, many}, {11, many}, {12, many}, {13, many}, {14, many}, {111, many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(gui_util::PluralForm(c.n, one, few, many), c.form);
  }
}

TEST_F(GuiUtilTest, JoinArgumentsSkipsEmptyItems) {
  const QStringList items = {QStringLiteral("a"), QString(), QStringLiteral("b c")};
  // Mode 1 puts each item in quotes, mode 0 joins them bare; the empty item leaves neither a pair
  // of quotes nor a second space.
  EXPECT_EQ(gui_util::JoinArguments(items, 1), QStringLiteral("\"a\" \"b c\""));
  EXPECT_EQ(gui_util::JoinArguments(items, 0), QStringLiteral("a b c"));
  EXPECT_EQ(gui_util::JoinArguments({QStringLiteral("x\"y")}, 1), QStringLiteral("\"x\"y\""));
  EXPECT_EQ(gui_util::JoinArguments({QString(), QString()}, 1), QString());
}

// The name matches in any letter case, the value starts after the first "=", and the first
// matching entry wins.
TEST_F(GuiUtilTest, FindEnvironmentValue) {
  const struct {
    QStringList environment;
    const char* name;
    const char* value;  // null: no match
  } cases[] = {
      {{QStringLiteral("DISPLAY=:0")}, "display", ":0"},
      {{QStringLiteral("A=b=c")}, "a", "b=c"},
      {{QStringLiteral("FLAG")}, "flag", ""},
      {{QStringLiteral("HOME=/root")}, "USER", nullptr},
      {{}, "USER", nullptr},
      {{QStringLiteral("USER=first"), QStringLiteral("USER=second")}, "user", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString value = gui_util::FindEnvironmentValue(c.environment, QLatin1String(c.name));
    // QString's == treats null and empty as equal, so "no match" and "present without a value" are
    // told apart by isNull().
    if (c.value == nullptr) {
      EXPECT_TRUE(value.isNull());
    } else {
      EXPECT_FALSE(value.isNull());
      EXPECT_EQ(value, QString::fromUtf8(c.value));
    }
  }
}

TEST_F(GuiUtilTest, KeepEnvironmentKeysIsAnAllowList) {
  const QStringList environment = {
      QStringLiteral("HOME=/root"),           QStringLiteral("SUDO_USER=u"),
      QStringLiteral("DISPLAY=:1"),           QStringLiteral("DBUS_SESSION_BUS_ADDRESS=x"),
      QStringLiteral("LD_PRELOAD=/tmp/x.so"), QStringLiteral("DISPLAYX=:2")};
  // Whole names are compared, so DISPLAYX does not pass as DISPLAY; a key given in lower case
  // still keeps the entry in its own spelling.
  const QStringList kept = gui_util::KeepEnvironmentKeys(
      environment, {QStringLiteral("DISPLAY"), QStringLiteral("dbus_session_bus_address")});
  EXPECT_EQ(kept, QStringList({QStringLiteral("DISPLAY=:1"),
                               QStringLiteral("DBUS_SESSION_BUS_ADDRESS=x")}));
  EXPECT_TRUE(gui_util::KeepEnvironmentKeys({}, {QStringLiteral("DISPLAY")}).isEmpty());
}

// Needs QT_FONT_DPI=120 from the run, since EnsureApp sets 96 only when the variable is empty. The
// factor is 120 / 96 = 1.25, and 11 * 1.25 = 13.75 becomes 13, where rounding would give 14.
TEST(GuiUtilAtDpi120, DpiScaledSizeTruncates) {
  quibgui_test::EnsureApp();
  EXPECT_DOUBLE_EQ(style_util::DpiScaled(1.0), 1.25);
  EXPECT_EQ(style_util::DpiScaledSize(QSize(11, 11)), QSize(13, 13));
}

TEST_F(GuiUtilTest, DpiScaledAt96IsOne) {
  EXPECT_DOUBLE_EQ(style_util::DpiScaled(17.0), 17.0);
  EXPECT_EQ(style_util::DpiScaledSize(QSize(11, 11)), QSize(11, 11));
}

}  // namespace
