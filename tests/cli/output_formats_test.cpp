// The survey's other forms: JSON and GIMP palettes, checked against the report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "cli/survey_command.h"
#include "survey/palette_formats.h"
#include "tests/support/test_files.h"
#include "tests/support/tool_run.h"

namespace hueward {
namespace {

using testing::SimpleGif;
using testing::TempFolder;

using hueward::testing::RunTool;
using hueward::testing::ToolRun;

class OutputFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder.Write("four.gif", SimpleGif(1, {1, 2, 3}));   // 4 colours...
    m_folder.Write("two.gif", SimpleGif(0, {1, 2, 3}));    // ...and 2, equal once padded
    m_folder.Write("caf\xe9.gif", SimpleGif(0, {1, 2, 3}));  // Latin-1: not UTF-8
    m_folder.Write("comma, name.gif", SimpleGif(7, {9}));    // 256 colours
    m_folder.WriteText("bad.gif", "text");
  }
  TempFolder m_folder;
};

TEST_F(OutputFormats, JsonHoldsTheReportsGroupsNamesAndTotals) {
  const ToolRun csv = RunTool({m_folder.path()});
  const ToolRun json = RunTool({"--format", "json", m_folder.path()});
  ASSERT_EQ(csv.exit, 0);
  ASSERT_EQ(json.exit, 0);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json.out;
  const QJsonObject root = document.object();
  EXPECT_EQ(root["folder"].toString().toStdString(), m_folder.path());
  EXPECT_EQ(root["palettes"].toInt(), 2);
  EXPECT_EQ(root["files"].toInt(), 4);
  EXPECT_EQ(root["unusable"].toInt(), 1);

  // The groups, counts and exact names, joined as the report joins them.
  std::string lines;
  for (const QJsonValue value : root["groups"].toArray()) {
    const QJsonObject group = value.toObject();
    const QJsonArray files = group["files"].toArray();
    const QJsonArray bytes = group["files_base64"].toArray();
    lines += std::to_string(group["count"].toInt());
    for (int i = 0; i < files.size(); ++i) {
      const std::string name = bytes.isEmpty() || bytes[i].isNull()
                                   ? files[i].toString().toStdString()
                                   : QByteArray::fromBase64(bytes[i].toString().toLatin1()).toStdString();
      lines += ", " + name;
    }
    lines += "\r\n";
  }
  EXPECT_EQ(lines, csv.out);

  const QJsonObject mixed = root["groups"].toArray()[1].toObject();
  EXPECT_EQ(mixed["fewest_colours"].toInt(), 2);
  EXPECT_EQ(mixed["most_colours"].toInt(), 4);
  EXPECT_EQ(mixed["palette"].toArray().size(), 4) << "the real entries only";
  EXPECT_EQ(mixed["palette"].toArray()[0].toString(), "#010203");
  EXPECT_EQ(mixed["files"].toArray()[0].toString(), QString::fromUtf8("caf\xef\xbf\xbd.gif"));
  EXPECT_EQ(mixed["files_base64"].toArray()[0].toString(), "Y2Fm6S5naWY=");
  const QJsonObject wide = root["groups"].toArray()[0].toObject();
  EXPECT_EQ(wide["palette"].toArray().size(), 256);
  EXPECT_FALSE(wide.contains("files_base64")) << "only where a name needs it";
}

TEST_F(OutputFormats, APaletteIsAGimpPaletteOfItsRealEntries) {
  const ToolRun run = RunTool({"--palette", "2", m_folder.path()});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out,
            "GIMP Palette\n"
            "Name: caf\xe9.gif\n"
            "Columns: 16\n"
            "#\n"
            "  1   2   3\t#010203\n"
            "  0   0   0\t#000000\n"
            "  0   0   0\t#000000\n"
            "  0   0   0\t#000000\n");
  EXPECT_EQ(RunTool({"--format", "gpl", "--palette", "1", m_folder.path()}).out.substr(0, 35),
            "GIMP Palette\nName: comma, name.gif\n");
}

TEST_F(OutputFormats, FormatsThatCannotBeMetAreUsageErrors) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--format", "xml", m_folder.path()},
           {"--format", "gpl", m_folder.path()},
           {"--format", "json", "--palette", "1", m_folder.path()},
           {"--palette", "0", m_folder.path()},
           {"--palette", "3", m_folder.path()},
       }) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
  }
}

TEST(SplitFiles, NamesEndWhereDotGifCommaStands) {
  EXPECT_EQ(SplitFiles(""), std::vector<std::string_view>{});
  EXPECT_EQ(SplitFiles("a.gif"), std::vector<std::string_view>{"a.gif"});
  EXPECT_EQ(SplitFiles("comma, name.gif, B.GIF, c.Gif"),
            (std::vector<std::string_view>{"comma, name.gif", "B.GIF", "c.Gif"}));
}

}  // namespace
}  // namespace hueward
