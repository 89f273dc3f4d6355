// The survey's other forms: JSON and GIMP palettes, checked against the report.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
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

// Five files that make two groups. four.gif, two.gif and the Latin-1 name share the entries 1, 2,
// 3 followed by zeros, so the three are one palette although their tables hold 4, 2 and 2 colours.
// "comma, name.gif" stands alone, and bad.gif is an entry but not a GIF. The report lists smaller
// groups first, so the tests number "comma, name.gif" as group 1 and the three-file group as group
// 2.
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

// Both runs survey the same folder. The JSON is taken apart and put together again as csv lines,
// so a group, count, order or name that the two forms gave differently would show as unequal text.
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
  EXPECT_EQ(root["unusable_count"].toInt(), 1);

  // The groups, counts and exact names, joined as the report joins them.
  std::string lines;
  for (const QJsonValue value : root["groups"].toArray()) {
    const QJsonObject group = value.toObject();
    const QJsonArray files = group["files"].toArray();
    const QJsonArray bytes = group["files_base64"].toArray();
    lines += std::to_string(group["count"].toInt());
    for (int i = 0; i < files.size(); ++i) {
      // The exact name comes from one of two places. A null files_base64 reads as an empty array,
      // which means every name in the group is in "files" as it stands. Otherwise a null element
      // means the same for that one name, and a string element holds the name's bytes. Reading
      // "files" alone would lose the byte 0xE9.
      const std::string name = bytes.isEmpty() || bytes[i].isNull()
                                   ? files[i].toString().toStdString()
                                   : QByteArray::fromBase64(bytes[i].toString().toLatin1()).toStdString();
      lines += ", " + name;
    }
    lines += "\r\n";
  }
  EXPECT_EQ(lines, csv.out);

  // Index 1 is the three-file group, since the group of one file comes first. Its fewest colours
  // are 2 and its most 4. The palette array follows the larger number, so it has 4 elements, not 2
  // and not the padded 256.
  const QJsonObject mixed = root["groups"].toArray()[1].toObject();
  EXPECT_EQ(mixed["fewest_colours"].toInt(), 2);
  EXPECT_EQ(mixed["most_colours"].toInt(), 4);
  EXPECT_EQ(mixed["palette"].toArray().size(), 4) << "the real entries only";
  EXPECT_EQ(mixed["palette"].toArray()[0].toString(), "#010203");
  EXPECT_EQ(mixed["files"].toArray()[0].toString(), QString::fromUtf8("caf\xef\xbf\xbd.gif"));
  EXPECT_EQ(mixed["files_base64"].toArray()[0].toString(), "Y2Fm6S5naWY=");
  const QJsonObject wide = root["groups"].toArray()[0].toObject();
  EXPECT_EQ(wide["palette"].toArray().size(), 256);
  ASSERT_TRUE(wide.contains("files_base64")) << "every key is always there";
  EXPECT_TRUE(wide["files_base64"].isNull()) << "null where no name needs it";
}

// Every key, whatever the folder holds: a script may rely on each being there.
TEST_F(OutputFormats, JsonHasEveryKeyAlwaysAndASchemaVersion) {
  const ToolRun run = RunTool({"--format", "json", m_folder.path()});
  ASSERT_EQ(run.exit, 0) << run.err;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  // QJsonObject gives its keys sorted, so this list is alphabetical and says nothing about the
  // order in the text. It has to match exactly: a key added to or dropped from the document fails
  // here.
  EXPECT_EQ(root.keys(), QStringList({"deep", "files", "folder", "folder_base64", "groups", "palettes", "unusable",
                                      "unusable_count", "version"}));
  EXPECT_TRUE(root["deep"].isNull()) << "no deep survey was asked for";
  // The default of -1 is returned when the key is missing or holds no whole number, so neither can
  // pass for the version.
  EXPECT_EQ(root["version"].toInteger(-1), 1) << "the layout's version, not the program's";
  EXPECT_TRUE(root["folder_base64"].isNull()) << "null where the folder is UTF-8";
  for (const QJsonValue group : root["groups"].toArray()) {
    EXPECT_EQ(group.toObject().keys(),
              QStringList({"count", "fewest_colours", "files", "files_base64", "most_colours", "palette"}));
  }
  // Checked on the raw text, because the parsed object no longer knows which key was written
  // first. Finding the prefix at position 0 also pins the line break and the two-space indent.
  EXPECT_EQ(run.out.rfind("{\n  \"version\": 1,\n", 0), 0u) << "the version first, for a reader that looks only there";
}

// Each unusable file with the warning it got, word for word as on standard
// error; names and warnings that are no UTF-8 with their bytes beside them.
TEST_F(OutputFormats, JsonListsTheUnusableFilesWithTheirWarnings) {
  // Adds two more unusable entries to the fixture's bad.gif: a text too short to be a GIF, under a
  // name with the byte 0xFF, and a directory whose name ends in .gif. The directory counts as an
  // entry and is reported as a file that failed to open, not as an invalid GIF.
  m_folder.WriteText("bad\xff.gif", "GIF8");
  std::filesystem::create_directory(m_folder.PathOf("folder.gif"));
  const ToolRun run = RunTool({"--format", "json", m_folder.path()});
  ASSERT_EQ(run.exit, 0) << run.err;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  EXPECT_EQ(root["unusable_count"].toInt(), 3) << "the count, beside the list";

  const QJsonArray unusable = root["unusable"].toArray();
  // Stops the test when the number is wrong, because the loop below uses the same index for the
  // three expected rows.
  ASSERT_EQ(unusable.size(), 3) << run.out;
  std::string warnings;
  struct Row {
    const char* why;
    std::string name;
    bool utf8;
  };
  // In the order of the names' bytes, which is the order of the array: "bad.gif" comes before
  // "bad\xff.gif" because '.' is 0x2E, and "folder.gif" comes last.
  const Row rows[] = {
      {"not a GIF", "bad.gif", true},
      {"a name that is no UTF-8", "bad\xff.gif", false},
      {"a folder cannot be read as a file", "folder.gif", true},
  };
  for (int i = 0; i < unusable.size(); ++i) {
    SCOPED_TRACE(rows[i].why);
    const QJsonObject file = unusable[i].toObject();
    EXPECT_EQ(file.keys(), QStringList({"file", "file_base64", "warning", "warning_base64"}));
    // Gives a field's exact bytes. The plain string serves when its _base64 partner is null, and
    // otherwise the partner is decoded, since the plain string then has U+FFFD where the bad bytes
    // were.
    const auto bytes = [&](const char* key) {
      const QJsonValue base64 = file[QString(key) + "_base64"];
      return base64.isNull() ? file[key].toString().toStdString()
                             : QByteArray::fromBase64(base64.toString().toLatin1()).toStdString();
    };
    EXPECT_EQ(file["file_base64"].isNull(), rows[i].utf8);
    // A warning quotes the file's whole path, so a name that is no UTF-8 makes its warning no
    // UTF-8 either. The folder's own path is UTF-8 here, which is why the two base64 fields are
    // null together.
    EXPECT_EQ(file["warning_base64"].isNull(), rows[i].utf8);
    EXPECT_EQ(bytes("file"), rows[i].name);
    warnings += bytes("warning") + "\n";
  }
  EXPECT_EQ(unusable[1].toObject()["file"].toString(), QString::fromUtf8("bad\xef\xbf\xbd.gif"));
  EXPECT_EQ(unusable[0].toObject()["warning"].toString().toStdString(),
            "Not a valid GIF file \"" + m_folder.PathOf("bad.gif") + "\".");
  EXPECT_EQ(unusable[2].toObject()["warning"].toString().toStdString(),
            "Failed to open file \"" + m_folder.PathOf("folder.gif") + "\".");
  // Standard error holds the three warnings in the array's order and then the status line, which
  // names two.gif, the last usable file by name.
  EXPECT_EQ(warnings + "two.gif: 1x1, 2 colours\n", run.err) << "the warnings as standard error has them";
}

// A folder whose name is no UTF-8 is in every warning: each carries its bytes.
TEST(JsonReport, AFolderThatIsNoUtf8GivesItsBytesAndTheWarningsTheirs) {
  TempFolder parent;
  const std::string folder = parent.PathOf("sprites\xe9");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/x.gif";
  { std::ofstream(file, std::ios::binary) << "text"; }
  // Only the folder's name has the bad byte. The file's own name is plain, so file_base64 is null
  // while warning_base64 is not: each field is judged by its own bytes.
  const ToolRun run = RunTool({"--format", "json", folder});
  ASSERT_EQ(run.exit, 0) << run.err;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  EXPECT_EQ(QByteArray::fromBase64(root["folder_base64"].toString().toLatin1()).toStdString(), folder);
  const QJsonArray files = root["unusable"].toArray();
  ASSERT_EQ(files.size(), 1) << run.out;
  const QJsonObject unusable = files[0].toObject();
  EXPECT_EQ(unusable["file"].toString(), "x.gif");
  EXPECT_TRUE(unusable["file_base64"].isNull());
  EXPECT_EQ(QByteArray::fromBase64(unusable["warning_base64"].toString().toLatin1()).toStdString(),
            "Not a valid GIF file \"" + file + "\".");
}

// A script gets a document even when the folder has no .gif entry, with
// the status the report would have had.
TEST(JsonReport, AFolderWithoutGifsIsADocumentOfNoGroupsAndExitsOne) {
  TempFolder folder;
  folder.WriteText("notes.txt", "text");
  const ToolRun run = RunTool({"--format", "json", folder.path()});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err, "No valid files found.\n");
  QJsonParseError error;
  const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
  EXPECT_EQ(root["version"].toInt(), 1);
  EXPECT_EQ(root["folder"].toString().toStdString(), folder.path());
  // The default of -1 keeps a missing key from reading as the expected 0. The two counts after it
  // are read the same way.
  EXPECT_EQ(root["palettes"].toInt(-1), 0);
  EXPECT_EQ(root["files"].toInt(-1), 0);
  EXPECT_EQ(root["unusable_count"].toInt(-1), 0);
  // isArray() is asked first because toArray() turns a null or a missing value into an empty
  // array, which would pass the second half by itself.
  EXPECT_TRUE(root["groups"].isArray() && root["groups"].toArray().isEmpty());
  EXPECT_TRUE(root["unusable"].isArray() && root["unusable"].toArray().isEmpty());

  TempFolder out;
  // With --report the same document goes to the file, byte for byte, and standard output stays
  // empty. The status is still 1, so a script can find a complete file after a run that did not
  // exit 0.
  const ToolRun toFile = RunTool({"--format", "json", "--report", out.PathOf("r.json"), folder.path()});
  EXPECT_EQ(toFile.exit, 1);
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(out.Read("r.json"), run.out);

  // The csv report, a palette and a comparison write nothing, as ever.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {folder.path()}, {"--palette", "1", folder.path()}, {"--compare", "1", "2", folder.path()}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // The numbers 1 and 2 name groups that this folder does not have, yet the status is 1 and not
    // 2: a folder without .gif entries is answered before any group number is looked up.
    const ToolRun other = RunTool(arguments);
    EXPECT_EQ(other.exit, 1);
    EXPECT_EQ(other.out, "");
  }
}

// The palette is named after the group's first file. Four entries are written, as many as the
// group's largest table has. The three zero entries are real ones in four.gif, although they are
// only padding for the two-colour files.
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

// Each row exits 2 with nothing on standard output. gpl needs a --palette, and --palette accepts
// no other format, not even csv, which is the default when nothing is said. The last row can be
// refused only once the folder has been read, since it has two groups and 3 is past them.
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
  // The three names share one palette and ".gif" has its own. The joined line then reads "3,
  // a.gif, b.gif, c.gif, d, e.gif": a count of 3 before five pieces between commas, so splitting
  // the report at ", " does not give the names back. The JSON array does.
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
  // AddFile builds one string that holds every name, and SplitFiles must return exactly those
  // three although the first contains ", ". The views it returns refer to text held elsewhere, so
  // the string has to outlive them.
  for (const char* name : {"a.gif, b.gif", ".gif", "x.GIF"}) AddFile(files, name);
  EXPECT_EQ(SplitFiles(files), (std::vector<std::string_view>{"a.gif, b.gif", ".gif", "x.GIF"}));
  EXPECT_EQ(JoinedFiles(files), "a.gif, b.gif, .gif, x.GIF");
  EXPECT_EQ(SplitFiles(""), std::vector<std::string_view>{});
  // The limit is compared after a whole name is added. "a.gif, b.gif" has 12 characters, already
  // more than 5, so it is given uncut and the other names are left out.
  EXPECT_EQ(JoinedFiles(files, 5), "a.gif, b.gif") << "whole names, up to the first past the limit";
}

}  // namespace
}  // namespace hueward
