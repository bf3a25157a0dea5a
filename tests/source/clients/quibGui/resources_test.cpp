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

// One row of the resource table: the path without the leading ":/", and the image's size in
// pixels. A width of 0 marks an entry that is not decoded as an image.
struct BundleEntry {
  const char* path;
  int width;
  int height;
};

// Each line of the table file expands through the macro into one initialiser, and its source
// argument is dropped. The macro has to be defined before the include, and is undefined again so
// that it cannot reach later code.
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
    // The iterator gives ":/images/progressbar.png"; dropping two characters leaves
    // "images/progressbar.png", the form the table uses.
    const QString path = it.next().mid(2);
    // Qt's own libraries bring resources of their own.
    const QString top = path.section(QLatin1Char('/'), 0, 0);
    // Only the first folder of the path is compared. A table entry placed under one of these names
    // would therefore be skipped here and reported as missing below.
    if (top != QLatin1String("qt-project.org") && top != QLatin1String("qpdf") &&
        top != QLatin1String("qgradient")) {
      listed.insert(path.toStdString());
    }
  }
  std::set<std::string> expected;
  for (const BundleEntry& entry : kBundle) expected.insert(entry.path);
  // The set keeps distinct paths, so a path listed twice in the table makes this count too small.
  // The number has to change together with the table.
  EXPECT_EQ(expected.size(), 145U);
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  // Two differences instead of one comparison of the sets, so that a failure prints the paths
  // concerned. set_difference needs sorted input, which std::set gives.
  std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(),
                      std::back_inserter(missing));
  std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  EXPECT_THAT(missing, testing::IsEmpty());
  EXPECT_THAT(extra, testing::IsEmpty());

  for (const BundleEntry& entry : kBundle) {
    SCOPED_TRACE(entry.path);
    // For these entries being present in the bundle is the whole check.
    if (entry.width == 0) continue;
    QImageReader reader(QStringLiteral(":/") + QString::fromUtf8(entry.path));
    const QImage image = reader.read();
    // The first image that cannot be decoded ends the test, so the images after it are not looked
    // at in that run.
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(entry.width, entry.height));
  }
}

TEST_F(ResourcesTest, FontsRegisterWithTheirFamilies) {
  const QStringList faces = QDir(QStringLiteral(":/fonts/")).entryList(QDir::Files);
  // entryList sorts by name, so the order of this list is fixed: Regular comes before SemiBold.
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
    // addApplicationFont answers -1 when the file cannot be loaded as a font.
    ASSERT_GE(id, 0);
    // The whole list is compared: each file brings exactly one family, and the semi-bold face has
    // a family of its own instead of being a weight of the first.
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
    // Compared on the raw bytes, before any decoding could drop the mark.
    EXPECT_TRUE(data.startsWith("\xef\xbb\xbf"));
    // The mark alone is three bytes, so this lower bound rejects a text that has a mark but hardly
    // any content.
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
    // When nothing matches, load() cuts the name at its last underscore and tries again, so
    // "ru_RU" can come down to "ru". For "de" that leads to plain "qtgui", so the expected failure
    // also means that no catalogue has that bare name.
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
    // A translator asked directly returns an empty string for a text it does not have; it does not
    // fall back to the source text.
    EXPECT_FALSE(text.isEmpty()) << title;
    EXPECT_NE(text, QString::fromLatin1(title));
  }
}

// Every strip of the bundle cuts into whole frames, of the size its user cuts it to where the
// user has one (a size at 96 DPI, the @x2 images at twice that).
TEST_F(ResourcesTest, EveryStripCutsIntoWholeFramesOfItsUsersSize) {
  // Frames lie side by side, so a strip is frames times the width by one height: twelve frames of
  // 16 by 16 make an image of 192 by 16.
  const struct {
    const char* path;
    int frames;
    QSize frame;  // empty: the user stretches the frames to its widget
  } strips[] = {
      {"images/btn_start.png", 2, {37, 37}},
      {"images/btn_stop.png", 2, {37, 37}},
      {"images/btn_restart.png", 2, {37, 37}},
      {"images/all_icons_16.png", 12, {16, 16}},
      {"images/all_icons_16@x2.png", 12, {32, 32}},
      {"images/choice_module_icons_16.png", 8, {16, 16}},
      {"images/checkglass.png", 15, {13, 13}},
      {"images/checkglass@x2.png", 15, {26, 26}},
      {"images/tree_images/fold_on.png", 5, {11, 11}},
      {"images/tree_images/fold_off.png", 5, {11, 11}},
      {"images/internal_corners.png", 8, {7, 7}},
      {"images/internal_corners_i.png", 8, {7, 7}},
      {"images/static_rect_glass.png", 8, {7, 7}},
      {"images/static_round_glass.png", 8, {7, 7}},
      {"images/static_shadowrect_glass.png", 8, {7, 7}},
      {"images/window_close.png", 5, {}},
      {"images/window_maximize.png", 5, {}},
      {"images/window_hide.png", 5, {}},
      {"images/window_close_black.png", 5, {}},
      {"images/window_maximize_black.png", 5, {}},
      {"images/window_hide_black.png", 5, {}},
      {"images/window_restore.png", 5, {}},
      {"images/tabctrl_images/tabs.png", 6, {}},
      {"images/progressbar.png", 6, {}},
  };
  // Names of the three-part glass images: nine such as "btnglass_l" from the first loop and six
  // such as "btnglass_gl" from the second.
  std::vector<std::string> glass;
  for (const char* name : {"btnglass_", "dropdown_", "combobox_"}) {
    for (const char* third : {"l", "m", "r"}) glass.push_back(std::string(name) + third);
  }
  for (const char* look : {"g", "x"}) {
    for (const char* third : {"l", "m", "r"})
      glass.push_back(std::string("btnglass_") + look + third);
  }
  // An ASSERT in this lambda leaves only the lambda, so one image that fails to load does not keep
  // the remaining strips from being checked.
  const auto check = [](const QString& path, int frames, QSize frame) {
    SCOPED_TRACE(path.toStdString());
    const QImage image(QStringLiteral(":/") + path);
    ASSERT_FALSE(image.isNull());
    // Needed beside the size check, because the division there rounds down: 75 columns for 2
    // frames would still give 37.
    EXPECT_EQ(image.width() % frames, 0) << image.width() << " columns for " << frames;
    if (!frame.isEmpty()) {
      EXPECT_EQ(QSize(image.width() / frames, image.height()), frame);
    }
  };
  for (const auto& strip : strips)
    check(QString::fromLatin1(strip.path), strip.frames, strip.frame);
  for (const std::string& name : glass)
    check(QStringLiteral("images/%1.png").arg(QString::fromStdString(name)), 5, {});

  // The start, stop and restart frames each hold a whole round button: opaque in the middle,
  // clear along every edge.
  for (const char* path :
       {"images/btn_start.png", "images/btn_stop.png", "images/btn_restart.png"}) {
    SCOPED_TRACE(path);
    const QImage image =
        QImage(QStringLiteral(":/") + QLatin1String(path)).convertToFormat(QImage::Format_ARGB32);
    for (int frame = 0; frame < 2; ++frame) {
      // The second frame starts at column 37, so its middle is column 55 and its right edge column
      // 73.
      const int left = frame * 37;
      EXPECT_EQ(qAlpha(image.pixel(left + 18, 18)), 255) << frame;
      int edge = 0;
      for (int i = 0; i < 37; ++i) {
        // The highest alpha found on the four edges; it stays 0 only if every edge pixel is fully
        // transparent.
        edge = std::max({edge, qAlpha(image.pixel(left, i)), qAlpha(image.pixel(left + 36, i)),
                         qAlpha(image.pixel(left + i, 0)), qAlpha(image.pixel(left + i, 36))});
      }
      EXPECT_EQ(edge, 0) << frame;
    }
  }
}

// The licences and the legal notices are stored a paragraph a line, so that the box that shows
// them wraps them: no line goes on in the next one.
TEST_F(ResourcesTest, LicenceParagraphsAreOneLineEach) {
  for (const char* name : {"license_en.txt", "license_ru.txt", "legal_notices.txt"}) {
    SCOPED_TRACE(name);
    QFile file(QStringLiteral(":/EULA/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
      // Trimming also removes a carriage return, so lines ended by CR and LF count as empty where
      // they should.
      const QString line = lines[i].trimmed();
      // A lower-case first letter right after a line with text is taken as a broken paragraph; an
      // empty line between them makes it acceptable. The emptiness test has to come before line[0]
      // is read.
      EXPECT_FALSE(!lines[i - 1].trimmed().isEmpty() && !line.isEmpty() && line[0].isLower())
          << "line " << i + 1 << " goes on from line " << i << ": " << line.toStdString();
    }
  }
}

}  // namespace
