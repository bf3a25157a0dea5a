// The resource bundle: exactly the table's entries, each image at its size, the two faces, the
// empty qt.conf, the texts with their byte-order mark and the Russian catalogue.
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QTranslator>
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "gui_test_support.h"

namespace {

struct BundleEntry {
  const char* path;
  int width;
  int height;
};

const BundleEntry kBundle[] = {
#define QUIBGUI_RESOURCE(path, width, height, source) {path, width, height},
#include "resource_table.def"
#undef QUIBGUI_RESOURCE
};

using ResourcesTest = quibgui_test::GuiTest;

TEST_F(ResourcesTest, HoldsExactlyTheTableAndEveryImageDecodesAtItsSize) {
  std::set<std::string> listed;
  for (QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString path = it.next().mid(2);
    // Qt's own libraries bring resources of their own.
    const QString top = path.section(QLatin1Char('/'), 0, 0);
    if (top != QLatin1String("qt-project.org") && top != QLatin1String("qpdf") &&
        top != QLatin1String("qgradient")) {
      listed.insert(path.toStdString());
    }
  }
  std::set<std::string> expected;
  for (const BundleEntry& entry : kBundle) expected.insert(entry.path);
  EXPECT_EQ(expected.size(), 145U);
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(),
                      std::back_inserter(missing));
  std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_THAT(missing, testing::IsEmpty());
  EXPECT_THAT(extra, testing::IsEmpty());

  for (const BundleEntry& entry : kBundle) {
    SCOPED_TRACE(entry.path);
    if (entry.width == 0) continue;
    QImageReader reader(QStringLiteral(":/") + QString::fromUtf8(entry.path));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(entry.width, entry.height));
  }
}

TEST_F(ResourcesTest, FontsRegisterWithTheirFamilies) {
  const QStringList faces = QDir(QStringLiteral(":/fonts/")).entryList(QDir::Files);
  EXPECT_EQ(faces, QStringList({QStringLiteral("Velmarund Sans Text Regular.ttf"),
                                QStringLiteral("Velmarund Sans Text SemiBold.ttf")}));
  const struct {
    const char* file;
    const char* family;
  } cases[] = {{"Velmarund Sans Text Regular.ttf", "Velmarund Sans Text"},
               {"Velmarund Sans Text SemiBold.ttf", "Velmarund Sans Text SemiBold"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(c.file));
    ASSERT_GE(id, 0);
    EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList(QLatin1String(c.family)));
  }
}

TEST_F(ResourcesTest, QtConfIsEmptyAndTextsStartWithAByteOrderMark) {
  QFile conf(QStringLiteral(":/qt/etc/qt.conf"));
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_EQ(conf.size(), 0);
  for (const char* name : {"license_en.txt", "license_ru.txt", "legal_notices.txt"}) {
    SCOPED_TRACE(name);
    QFile text(QStringLiteral(":/EULA/") + QLatin1String(name));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray data = text.readAll();
    EXPECT_TRUE(data.startsWith("\xef\xbb\xbf"));
    EXPECT_GT(data.size(), 1000);
  }
}

TEST_F(ResourcesTest, CatalogueLoadsForRussianOnly) {
  const struct {
    const char* language;
    bool found;
  } cases[] = {{"ru", true}, {"ru_RU", true}, {"de", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    QTranslator translator;
    EXPECT_EQ(translator.load(QStringLiteral(":/qtgui_") + QLatin1String(c.language)), c.found);
    if (c.found) {
      EXPECT_EQ(translator.translate("qtgui", "en"), QStringLiteral("ru"));
      EXPECT_EQ(translator.translate("qtgui", "more than hour"), QStringLiteral("более часа"));
    }
  }
}

// The scan panel's status line names the running scanner in the language of the run.
TEST_F(ResourcesTest, TheScannerTitlesHaveRussianTexts) {
  QTranslator translator;
  ASSERT_TRUE(translator.load(QStringLiteral(":/qtgui_ru")));
  for (const char* title : {"Unknown", "Memory (fileless) scanner", "Startup scanner",
                            "Boot scanner", "Custom folder scanner", "Efi scanner"}) {
    const QString text = translator.translate("qtgui", title);
    EXPECT_FALSE(text.isEmpty()) << title;
    EXPECT_NE(text, QString::fromLatin1(title));
  }
}

}  // namespace
