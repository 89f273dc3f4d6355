// The survey's other forms: JSON and GIMP palettes, checked against the report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "cli/survey_command.h"
#include "survey/output/palette_formats.h"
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
            "Name: caf\xef\xbf\xbd.gif\n"  // U+FFFD for the byte that is no UTF-8: GIMP reads UTF-8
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
           {"--format", "csv", "--palette", "1", m_folder.path()},
           {"--palette", "1", "--format=csv", m_folder.path()},
           {"--palette", "0", m_folder.path()},
           {"--palette", "3", m_folder.path()},
       }) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
  }
}

// Names are kept whole: one that holds ", " or ".gif, ", or is only ".gif",
// is one file everywhere but in the report's line, where the names are joined.
TEST(NamesKeptWhole, ThroughTheReportJsonAndGimpPalette) {
  TempFolder folder;
  for (const char* name : {"a.gif, b.gif", "c.gif", "d, e.gif"}) folder.Write(name, SimpleGif(0, {5}));
  folder.Write(".gif", SimpleGif(0, {6}));
  const ToolRun csv = RunTool({folder.path()});
  ASSERT_EQ(csv.exit, 0) << csv.err;
  EXPECT_EQ(csv.out, "1, .gif\r\n3, a.gif, b.gif, c.gif, d, e.gif\r\n");

  const ToolRun json = RunTool({"--format", "json", folder.path()});
  ASSERT_EQ(json.exit, 0) << json.err;
  const QJsonArray groups = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["groups"].toArray();
  ASSERT_EQ(groups.size(), 2) << json.out;
  EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({".gif"}));
  EXPECT_EQ(groups[1].toObject()["count"].toInt(), 3);
  EXPECT_EQ(groups[1].toObject()["files"].toArray(), QJsonArray({"a.gif, b.gif", "c.gif", "d, e.gif"}));

  EXPECT_EQ(RunTool({"--palette", "2", folder.path()}).out.substr(0, 32), "GIMP Palette\nName: a.gif, b.gif\n");
  EXPECT_EQ(RunTool({"--palette", "1", folder.path()}).out.substr(0, 24), "GIMP Palette\nName: .gif\n");
}

TEST(NamesKeptWhole, SplitAndJoinedAsGiven) {
  std::string files;
  for (const char* name : {"a.gif, b.gif", ".gif", "x.GIF"}) AddFile(files, name);
  EXPECT_EQ(SplitFiles(files), (std::vector<std::string_view>{"a.gif, b.gif", ".gif", "x.GIF"}));
  EXPECT_EQ(JoinedFiles(files), "a.gif, b.gif, .gif, x.GIF");
  EXPECT_EQ(SplitFiles(""), std::vector<std::string_view>{});
  EXPECT_EQ(JoinedFiles(files, 5), "a.gif, b.gif") << "whole names, up to the first past the limit";
}

}  // namespace
}  // namespace hueward
