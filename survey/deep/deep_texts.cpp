/*
 * Turns the findings of a finished or stopped deep survey into English text and fixed fault names;
 * it reads no files and keeps no state between calls. The wording works at three levels: the whole
 * survey, one group and its table's entries, and one file with its frames and faults. Entry sets
 * reach text by one path: bits become inclusive ranges, and the ranges are then joined. A panel
 * gets a file's lines by asking for their number first and then for each line by index, so those
 * two functions must agree on order and count.
 */
#include "survey/deep/deep_texts.h"

#include <algorithm>

namespace hueward {
namespace {

// The caller passes whole phrases, so a verb can agree too: 1 gives "1 file has", 2 gives "2 files
// have". Zero takes the plural.
std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "0.10 s" from hundredths of a second.
std::string Delay(std::uint16_t hundredths) {
  // Whole-number arithmetic, with the remainder padded to two digits: 5 gives "5", then "05", and
  // so "0.05 s"; without the padding it would read as half a second. 110 gives "1.10 s".
  std::string fraction = std::to_string(hundredths % 100);
  if (fraction.size() == 1) fraction.insert(0, "0");
  return std::to_string(hundredths / 100) + "." + fraction + " s";
}

}  // namespace

// Scripts match on these strings, so changing one breaks them, while the sentences in
// DeepFaultText can be reworded freely. A value outside the listed kinds falls through to
// "unknown".
const char* DeepFaultName(DeepFaultKind kind) {
  switch (kind) {
    case DeepFaultKind::kNotAGif: return "not_a_gif";
    case DeepFaultKind::kUnreadable: return "unreadable";
    case DeepFaultKind::kTruncated: return "truncated";
    case DeepFaultKind::kBadMinimumCodeSize: return "bad_minimum_code_size";
    case DeepFaultKind::kBadCode: return "bad_code";
    case DeepFaultKind::kTooFewPixels: return "too_few_pixels";
    case DeepFaultKind::kTooManyPixels: return "too_many_pixels";
    case DeepFaultKind::kNoTrailer: return "no_trailer";
    case DeepFaultKind::kUnknownBlock: return "unknown_block";
    case DeepFaultKind::kFrameOutsideScreen: return "frame_outside_screen";
    case DeepFaultKind::kChanged: return "changed_while_read";
  }
  return "unknown";
}

std::string DeepFaultText(const DeepFileFault& fault) {
  std::string text;
  switch (fault.kind) {
    case DeepFaultKind::kNotAGif: text = "not a GIF"; break;
    case DeepFaultKind::kUnreadable: text = "could not be read"; break;
    case DeepFaultKind::kTruncated: text = "data cut short"; break;
    case DeepFaultKind::kBadMinimumCodeSize: text = "LZW code size out of range, not decoded"; break;
    case DeepFaultKind::kBadCode: text = "bad LZW code"; break;
    case DeepFaultKind::kTooFewPixels: text = "too few pixels for the frame"; break;
    case DeepFaultKind::kTooManyPixels: text = "too many pixels for the frame"; break;
    case DeepFaultKind::kNoTrailer: text = "no trailer"; break;
    case DeepFaultKind::kUnknownBlock: text = "a byte that starts no block"; break;
    case DeepFaultKind::kFrameOutsideScreen: text = "frame reaches past the screen"; break;
    case DeepFaultKind::kChanged: text = "changed while it was read"; break;
  }
  text += " at byte " + std::to_string(fault.offset);
  // Frames are stored from 0 and shown from 1: a stored 2 reads "(frame 3)". Frame 0 still prints,
  // because the test is whether the optional holds a value, not whether that value is nonzero.
  if (fault.frame) text += " (frame " + std::to_string(*fault.frame + 1) + ")";
  return text;
}

std::vector<EntryRange> EntryRanges(const EntrySet& set) {
  std::vector<EntryRange> ranges;
  for (unsigned entry = 0; entry < 256; ++entry) {
    if (!HasEntry(set, entry)) continue;
    // Entries come in rising order, so only the last range can grow. Entries 0 to 13 and 200 give
    // {0, 13} and {200, 200}, both ends included.
    if (!ranges.empty() && ranges.back().last + 1u == entry) {
      ranges.back().last = static_cast<std::uint16_t>(entry);
    } else {
      ranges.push_back({static_cast<std::uint16_t>(entry), static_cast<std::uint16_t>(entry)});
    }
  }
  return ranges;
}

std::string EntrySetText(const EntrySet& set) {
  const std::vector<EntryRange> ranges = EntryRanges(set);
  return ranges.empty() ? "none" : JoinedRanges(ranges);
}

// A colour count of 0 is taken as a full table of 256, so callers never loop over or print a table
// of no entries.
unsigned TableEntries(const PaletteUse& use) { return use.colourCount == 0 ? 256 : use.colourCount; }

EntrySet UnusedEntries(const PaletteUse& use) {
  EntrySet unused{};
  // With the use not known whole, a count of zero proves nothing, so no entry is reported as
  // unused. An empty result therefore means either that all are used or that it can't be told.
  if (!use.usedKnown) return unused;
  for (unsigned entry = 0; entry < TableEntries(use); ++entry) {
    if (use.used[entry] == 0) AddEntry(unused, entry);
  }
  return unused;
}

std::vector<std::string> DeepSummary(const DeepSurveyResult& result) {
  std::uint64_t frames = 0;
  std::uint64_t withLocal = 0;
  std::uint64_t withoutTable = 0;
  std::uint64_t cutTable = 0;
  std::uint64_t faulty = 0;
  for (const DeepFileFindings& file : result.files) {
    frames += file.frameCount;
    // Adds 0 or 1, so this counts files, not frames: a file with ten such frames adds one.
    withLocal += file.framesWithLocalTables != 0;
    // A file that is not a GIF has no table either, so it is kept out of this count.
    withoutTable += file.isGif && !file.hasGlobalTable;
    cutTable += file.globalTableCut;
    faulty += file.faultCount != 0;
  }
  std::vector<std::string> lines;
  std::string line = "Deep survey: " + Plural(frames, "frame", "frames") + " in " +
                     Plural(result.files.size(), "file", "files");
  if (withLocal != 0) line += "; " + Plural(withLocal, "file has", "files have") + " local colour tables";
  if (withoutTable != 0) line += "; " + Plural(withoutTable, "file has", "files have") + " no global colour table";
  if (cutTable != 0) line += "; " + Plural(cutTable, "file ends", "files end") + " inside its global table";
  if (faulty != 0) line += "; " + Plural(faulty, "file has", "files have") + " faults";
  lines.push_back(line + ".");
  // A stopped survey has no merges, so going on would claim that no two palettes could be one,
  // which was never looked into.
  if (result.cancelled) {
    lines.push_back("The deep survey was stopped before every file was read.");
    return lines;
  }
  if (result.keptCut) {
    lines.push_back("Some files' frames and local tables are counted, not listed: they would have taken more than " +
                    std::to_string(kDeepKeptBytes >> 20) + " MiB.");
  }
  std::vector<std::string> merges = MergeSummary(result.merges);
  if (merges.empty()) merges.push_back("No two palettes could be one.");
  lines.insert(lines.end(), merges.begin(), merges.end());
  return lines;
}

std::string GroupUseText(const DeepGroupFindings& group) {
  const PaletteUse& use = group.use;
  // Must come before the counts are read: with a file not decoded they are only a lower bound, and
  // "unused" could be false.
  if (!use.usedKnown) return "The entries used are not known whole: a file could not be decoded";
  const EntrySet used = UsedEntries(use);
  if (EntryCount(used) == 0) {
    return group.frames == 0 ? "No frame uses this table" : "No pixel uses this table: every frame has its own";
  }
  const unsigned entries = TableEntries(use);
  std::string text = "Pixels use " + std::to_string(EntryCount(used)) + " of " + Plural(entries, "entry", "entries");
  const EntrySet unused = UnusedEntries(use);
  if (EntryCount(unused) != 0) text += "; unused: " + EntrySetText(unused);
  // A pixel past the table's colours: a fault of the file, drawn as zero.
  EntrySet past{};
  // For a table of 16 entries, a pixel of value 20 is listed here, since UnusedEntries looks only
  // at 0 to 15. A full table leaves this loop nothing to do.
  for (unsigned entry = entries; entry < 256; ++entry) {
    if (HasEntry(used, entry)) AddEntry(past, entry);
  }
  if (EntryCount(past) != 0) text += "; used past the table: " + EntrySetText(past);
  return text;
}

std::string MergeWithText(const DeepSurveyResult& result, std::size_t group) {
  // The size check also covers a result whose merges are empty, such as a stopped survey's. The
  // index is from 0, but the numbers listed in it are from 1 and are printed as they stand.
  if (group >= result.merges.compatible.size() || result.merges.compatible[group].empty()) return "";
  const std::vector<std::uint32_t>& others = result.merges.compatible[group];
  return std::string("Could share one palette with ") + (others.size() == 1 ? "group " : "groups ") +
         JoinedNumbers(others);
}

std::string DeepFileText(const DeepFileFindings& file) {
  std::string text = file.name + ": " + Plural(file.frameCount, "frame", "frames");
  if (file.framesWithLocalTables != 0) {
    text += ", " + std::to_string(file.framesWithLocalTables) + " with local tables";
  }
  if (file.isGif && !file.hasGlobalTable) text += "; no global colour table";
  if (file.globalTableCut) text += "; global table cut short after " + Plural(file.globalEntries, "entry", "entries");
  // Counts distinct indices, not frames: twelve frames all using entry 0 give 1, and frames with
  // no transparent entry don't count.
  const unsigned transparent = EntryCount(file.transparent);
  if (transparent > 1) {
    text += "; transparent entries differ by frame";
  } else if (transparent == 1) {
    text += "; transparent entry " + EntrySetText(file.transparent);
  }
  if (file.loopCount) {
    // A count of 0 stands for endless looping, and a file that gives no count gets no mention of
    // loops.
    text += *file.loopCount == 0 ? "; loops for ever" : "; loops " + Plural(*file.loopCount, "time", "times");
  }
  if (file.faultCount != 0) text += "; " + Plural(file.faultCount, "fault", "faults");
  return text;
}

std::string DeepFrameText(const DeepFileFindings& file, std::size_t number) {
  // The number must be below file.frames.size(), not frameCount, which also counts frames that
  // were not kept.
  const DeepFrameFinding& frame = file.frames[number];
  std::string text = "Frame " + std::to_string(number + 1) + ": " + std::to_string(frame.width) + " × " +
                     std::to_string(frame.height) + " at " + std::to_string(frame.left) + ", " +
                     std::to_string(frame.top);
  if (frame.hasLocalTable) {
    text += "; local table";
    // A frame can have its own table without that table having been kept; the text then says
    // "local table" with no number or colours.
    if (frame.localTable) {
      text += " " + std::to_string(*frame.localTable + 1) + ", " +
              Plural(file.localTables[*frame.localTable].colours, "colour", "colours");
    }
  } else {
    text += "; global table";
  }
  text += "; uses " + Plural(EntryCount(frame.used), "entry", "entries");
  if (frame.control.transparent) text += "; transparent entry " + std::to_string(frame.control.transparentIndex);
  // Without a control block there is no delay to tell, so none is shown rather than "0.00 s".
  if (frame.control.present) text += "; delay " + Delay(frame.control.delay);
  if (frame.interlaced) text += "; interlaced";
  return text;
}

std::size_t FileDetailLines(const DeepFileFindings& file) {
  // Each comparison adds one line when something was left out. With 5000 frames, 4096 of them
  // kept, and 2 faults, both kept, that is 4096 + 1 + 2 + 0 = 4099.
  return file.frames.size() + (file.frameCount > file.frames.size()) + file.faults.size() +
         (file.faultCount > file.faults.size());
}

std::string FileDetailLine(const DeepFileFindings& file, std::size_t line) {
  if (line < file.frames.size()) return DeepFrameText(file, line);
  line -= file.frames.size();
  if (file.frameCount > file.frames.size()) {
    if (line == 0) return "and " + Plural(file.frameCount - file.frames.size(), "more frame", "more frames");
    --line;
  }
  if (line < file.faults.size()) return DeepFaultText(file.faults[line]);
  return "and " + Plural(file.faultCount - file.faults.size(), "more fault", "more faults");
}

EntrySet TransparentEntries(const DeepSurveyResult& result, std::size_t group) {
  EntrySet entries{};
  const auto [first, end] = FilesOfGroup(result, group);
  for (std::size_t f = first; f < end; ++f) {
    // Takes transparentGlobal, not transparent: an index from a frame with a local table points
    // into that table and would mark the wrong swatch here.
    for (std::size_t word = 0; word < entries.size(); ++word) entries[word] |= result.files[f].transparentGlobal[word];
  }
  return entries;
}

std::string EntryUseText(const DeepSurveyResult& result, std::size_t group, int entry,
                         const std::function<std::string(std::uint64_t)>& number) {
  const PaletteUse& use = result.groups[group].use;
  const std::uint64_t pixels = use.used[static_cast<std::size_t>(entry)];
  std::string text;
  // A nonzero count is told even when the use is not known whole, since those pixels were met;
  // only a zero is in doubt. The entry must be within the table of counts, as it is not checked.
  if (pixels != 0) {
    text = "used by " + (number ? number(pixels) : std::to_string(pixels)) + (pixels == 1 ? " pixel" : " pixels");
  } else {
    text = use.usedKnown ? "used by no pixel" : "use not known";
  }
  // The set is gathered again from all the group's files at each call, so the cost grows with the
  // group.
  if (HasEntry(TransparentEntries(result, group), static_cast<unsigned>(entry))) text += ", transparent";
  return text;
}

std::string UnusedLegendText() { return "Dimmed: entries no pixel uses"; }

std::string TransparentLegendText() { return "Ringed: the transparent entry"; }

std::string DeepHelpText() {
  return "Deep survey: tick it before opening a folder to read every file whole.\n"
         "The swatches of entries no pixel uses are dimmed; the transparent entry is ringed.\n"
         "Each file's frames, local tables and faults are listed under its group,\n"
         "with the groups whose palettes could be one.";
}

}  // namespace hueward
