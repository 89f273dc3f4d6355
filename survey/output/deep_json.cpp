/*
 * Turns the result of a deep survey into one JSON object, appended piece by piece to a string that
 * every helper shares. AppendDeepJson writes the summary and the merge findings, then walks the
 * groups; each group pulls in its own files through File, which in turn writes its frames through
 * Frame. The small helpers write a bare value or a key with its value and nothing around it, so
 * commas, line breaks and indentation are the caller's to place, and a field added or moved must
 * bring its separator along.
 */
#include "survey/output/deep_json.h"

#include "survey/deep/deep_texts.h"
#include "survey/output/json_text.h"

namespace hueward {
namespace {

// The key is written without escaping, so it must be plain text free of quotes and backslashes, as
// the literals passed here are. It ends after the colon and space, and a value has to follow at
// once.
void Key(const char* key, std::string& out) {
  out += '"';
  out += key;
  out += "\": ";
}

void Number(const char* key, std::uint64_t value, std::string& out) {
  Key(key, out);
  out += std::to_string(value);
}

void Boolean(const char* key, bool value, std::string& out) {
  Key(key, out);
  out += value ? "true" : "false";
}

// An absent value becomes null and keeps its key, so the fields stay the same from one record to
// the next. T must be a number type: std::to_string also turns a narrow integer into digits rather
// than a character.
template <typename T>
void Optional(const char* key, const std::optional<T>& value, std::string& out) {
  Key(key, out);
  out += value ? std::to_string(*value) : std::string("null");
}

void Numbers(const std::vector<std::uint32_t>& numbers, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(numbers[i]);
  }
  out += ']';
}

// [[first, last], ...]: runs of entries.
void Ranges(const std::vector<EntryRange>& ranges, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i) out += ", ";
    out += '[' + std::to_string(ranges[i].first) + ", " + std::to_string(ranges[i].last) + ']';
  }
  out += ']';
}

// ["#rrggbb", ...] of a table's colours, three bytes each.
void Colours(const std::vector<std::uint8_t>& rgb, std::string& out) {
  out += '[';
  // Adding to the index instead of subtracting from the size keeps an empty table from wrapping
  // round. One or two bytes left at the end are ignored: 7 bytes give the colours at 0 and 3, and
  // 6 + 2 < 7 stops the loop.
  for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
    if (at) out += ", ";
    out += '"' + Hex(rgb.data() + at) + '"';
  }
  out += ']';
}

void Frame(const DeepFrameFinding& frame, std::string& out) {
  out += '{';
  Number("left", frame.left, out);
  out += ", ";
  Number("top", frame.top, out);
  out += ", ";
  Number("width", frame.width, out);
  out += ", ";
  Number("height", frame.height, out);
  out += ", ";
  Boolean("interlaced", frame.interlaced, out);
  out += ", ";
  Boolean("has_local_table", frame.hasLocalTable, out);
  out += ", ";
  Optional("local_table", frame.localTable, out);
  out += ", ";
  Boolean("graphic_control", frame.control.present, out);
  out += ", ";
  // The index counts only when the transparent flag is set. Entry 0 is a valid transparent entry,
  // so null and not 0 has to stand for none.
  Optional("transparent", frame.control.transparent ? std::optional<unsigned>(frame.control.transparentIndex)
                                                    : std::nullopt,
           out);
  out += ", ";
  Number("disposal", frame.control.disposal, out);
  out += ", ";
  Number("delay", frame.control.delay, out);
  out += ", ";
  Boolean("user_input", frame.control.userInput, out);
  out += ", ";
  Number("pixels", frame.pixels, out);
  out += ", ";
  Key("used", out);
  Ranges(EntryRanges(frame.used), out);
  out += '}';
}

void File(const DeepFileFindings& file, std::string& out) {
  // Ten spaces set the fields of a file one step inside its braces; the closing brace at the end
  // goes back to eight. Both fit the depth at which AppendDeepJson places a file.
  const char* const at = "\n          ";
  out += "{";
  out += at;
  AppendText("file", file.name, ", ", out);
  out += ',';
  out += at;
  Boolean("gif", file.isGif, out);
  out += ", ";
  Number("width", file.width, out);
  out += ", ";
  Number("height", file.height, out);
  out += ", ";
  Number("background", file.backgroundIndex, out);
  out += ", ";
  Number("aspect", file.aspect, out);
  out += ", ";
  Number("colour_resolution", file.colourResolution, out);
  out += ',';
  out += at;
  Key("global_table", out);
  out += '{';
  Boolean("declared", file.hasGlobalTable, out);
  out += ", ";
  Number("colours", file.globalColourCount, out);
  out += ", ";
  Boolean("sorted", file.globalTableSorted, out);
  out += ", ";
  Boolean("cut", file.globalTableCut, out);
  out += ", ";
  // Without a declared table the entries are given as 0, whatever globalEntries holds.
  Number("entries", file.hasGlobalTable ? file.globalEntries : 0, out);
  out += ", ";
  Key("used", out);
  Ranges(EntryRanges(file.globalUsed), out);
  out += ", ";
  Number("pixels", file.globalPixels, out);
  out += "},";
  out += at;
  Optional("loop_count", file.loopCount, out);
  out += ", ";
  Number("comments", file.comments, out);
  out += ", ";
  Boolean("trailer", file.trailer, out);
  out += ", ";
  Boolean("used_known", file.usedKnown, out);
  out += ',';
  out += at;
  Number("frame_count", file.frameCount, out);
  out += ", ";
  Number("frames_with_local_tables", file.framesWithLocalTables, out);
  out += ", ";
  // The frame list may be shorter than the count, and this tells the reader by how much.
  // frameCount must not be less than the list's size, as the unsigned difference would wrap to a
  // huge number.
  Number("frames_omitted", file.frameCount - file.frames.size(), out);
  out += ',';
  out += at;
  Key("local_tables", out);
  out += '[';
  for (std::size_t t = 0; t < file.localTables.size(); ++t) {
    // The comma goes before each element but the first, since JSON allows none after the last.
    out += t ? ",\n            {" : "\n            {";
    Number("colours", file.localTables[t].colours, out);
    out += ", ";
    Boolean("sorted", file.localTables[t].sorted, out);
    out += ", ";
    Key("palette", out);
    Colours(file.localTables[t].palette, out);
    out += '}';
  }
  // An empty list closes on the line it opened on, as [], while a filled one puts its bracket on a
  // line of its own.
  out += file.localTables.empty() ? "]," : "\n          ],";
  out += at;
  Key("frames", out);
  out += '[';
  for (std::size_t f = 0; f < file.frames.size(); ++f) {
    out += f ? ",\n            " : "\n            ";
    Frame(file.frames[f], out);
  }
  out += file.frames.empty() ? "]," : "\n          ],";
  out += at;
  Number("fault_count", file.faultCount, out);
  out += ", ";
  Key("faults", out);
  out += '[';
  for (std::size_t i = 0; i < file.faults.size(); ++i) {
    if (i) out += ", ";
    out += '{';
    Key("kind", out);
    out += '"';
    // Placed between the quotes as it is, so a fault's name must need no escaping.
    out += DeepFaultName(file.faults[i].kind);
    out += "\", ";
    Number("offset", file.faults[i].offset, out);
    out += ", ";
    Optional("frame", file.faults[i].frame, out);
    out += '}';
  }
  out += "]\n        }";
}

}  // namespace

// Appends to what out already holds. The text starts at the brace and ends at its partner,
// indented by two and without a newline, so it can be put after a key of an enclosing object.
void AppendDeepJson(const DeepSurveyResult& deep, std::string& out) {
  out += "{\n    ";
  Key("summary", out);
  out += '[';
  const std::vector<std::string> summary = DeepSummary(deep);
  for (std::size_t i = 0; i < summary.size(); ++i) {
    if (i) out += ", ";
    AppendString(summary[i], out);
  }
  out += "],\n    ";
  Boolean("compatibility_sought", deep.merges.compatibilitySought, out);
  out += ", ";
  Number("comparisons", deep.merges.comparisons, out);
  out += ",\n    ";
  Key("merge_sets", out);
  out += '[';
  for (std::size_t i = 0; i < deep.merges.sets.size(); ++i) {
    out += i ? ",\n      {" : "\n      {";
    Key("groups", out);
    Numbers(deep.merges.sets[i].groups, out);
    out += ", ";
    Key("differing", out);
    Ranges(deep.merges.sets[i].differing, out);
    out += '}';
  }
  out += deep.merges.sets.empty() ? "],\n    " : "\n    ],\n    ";
  Key("same_colours", out);
  out += '[';
  for (std::size_t i = 0; i < deep.merges.sameColours.size(); ++i) {
    if (i) out += ", ";
    Numbers(deep.merges.sameColours[i], out);
  }
  out += "],\n    ";
  Key("groups", out);
  out += '[';
  for (std::size_t g = 0; g < deep.groups.size(); ++g) {
    const DeepGroupFindings& group = deep.groups[g];
    out += g ? ",\n      {" : "\n      {";
    // Groups are numbered from 1 here, while g, used for every lookup below, starts at 0. The
    // group numbers in merge_sets, same_colours and compatible are written as stored, without this
    // shift.
    Number("group", g + 1, out);
    out += ", ";
    Number("entries", TableEntries(group.use), out);
    out += ", ";
    Boolean("used_known", group.use.usedKnown, out);
    out += ", ";
    Boolean("in_merge_search", group.merged, out);
    out += ",\n        ";
    Key("used", out);
    out += '[';
    // Unused entries are skipped, so the entry's number cannot tell whether a comma is due. With
    // entry 3 used 5 times and entry 9 twice, the list is [3, 5], [9, 2].
    bool first = true;
    for (unsigned entry = 0; entry < 256; ++entry) {
      if (group.use.used[entry] == 0) continue;
      out += first ? "" : ", ";
      first = false;
      out += '[' + std::to_string(entry) + ", " + std::to_string(group.use.used[entry]) + ']';
    }
    out += "],\n        ";
    Key("unused", out);
    Ranges(EntryRanges(UnusedEntries(group.use)), out);
    out += ", ";
    Key("transparent", out);
    Ranges(EntryRanges(TransparentEntries(deep, g)), out);
    out += ", ";
    Key("compatible", out);
    // The compatible lists may be fewer than the groups; a group beyond their end gets an empty
    // list instead of a read out of bounds.
    Numbers(g < deep.merges.compatible.size() ? deep.merges.compatible[g] : std::vector<std::uint32_t>{}, out);
    out += ",\n        ";
    Number("frames", group.frames, out);
    out += ", ";
    Number("frames_with_local_tables", group.framesWithLocalTables, out);
    out += ", ";
    Number("files_without_global_table", group.filesWithoutTable, out);
    out += ", ";
    Number("files_with_cut_table", group.filesWithCutTable, out);
    out += ", ";
    Number("files_with_faults", group.filesWithFaults, out);
    out += ",\n        ";
    Key("files", out);
    out += '[';
    // The group's files are a run of deep.files from begin up to but not including end, and end
    // must not pass the size of that vector.
    const auto [begin, end] = FilesOfGroup(deep, g);
    for (std::size_t f = begin; f < end; ++f) {
      // Compared with begin and not with 0: a group whose files start at 4 would otherwise open
      // its list with a comma.
      out += f != begin ? ",\n        " : "\n        ";
      File(deep.files[f], out);
    }
    out += begin == end ? "]}" : "\n        ]}";
  }
  out += deep.groups.empty() ? "]\n  }" : "\n    ]\n  }";
}

}  // namespace hueward
