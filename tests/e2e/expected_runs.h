/*
 * Holds what the end-to-end tests compare a run against: library paths relative to ProgramData,
 * the exact text of each message the tool can print, the title and path most cases request, and
 * config(), which builds a BrackenfelloquistConfig.ini from them. Because comparisons are byte for
 * byte, every space, punctuation mark and line ending here is part of the expectation.
 */
#pragma once

// What the end-to-end tests expect of a run, written out here on their own rather than
// taken from the tool's table, so that a changed byte in a message shows up as a failure.

#include <optional>
#include <string>

namespace bfq::test {

// Libraries below the prefix's ProgramData folder.
inline const std::string kFsx = "Microsoft/FSX/Scenery.cfg";
inline const std::string kFsxSe = "Microsoft/FSX-SE/Scenery.cfg";
inline const std::string kP3d = "Lockheed Martin/Prepar3D/Scenery.cfg";
inline const std::string kP3d2 = "Lockheed Martin/Prepar3D v2/Scenery.cfg";

inline const std::string kNoTarget = "Error reading the Target Simulator from BrackenfelloquistConfig.ini";
inline const std::string kInvalidTarget = "Invalid Target Simulator!!!";
inline const std::string kUnreadable = "Error reading the Scenery.cfg file";
// The busy case is a lock held too long by another run, while the next message is for a lock that
// could not be taken at all.
inline const std::string kBusy =
    "Error reading the Scenery.cfg file: another run kept it busy for too long, nothing was changed";
inline const std::string kNotHeld =
    "Error reading the Scenery.cfg file: it could not be held against other runs, nothing was changed";
// The two adjacent literals join into one string, so the trailing space of the first piece is
// needed between "the" and "whole".
inline const std::string kCopyLeftBeside =
    "Error writing Scenery.cfg: an interrupted run left Scenery.cfg.bfq-backup beside it; compare the two, keep the "
    "whole one as Scenery.cfg and remove Scenery.cfg.bfq-backup";
inline const std::string kLibraryTitle = "Error reading the Scenery title from Scenery.cfg (Vector)";
inline const std::string kLibraryPath = "Error reading the Scenery path from Scenery.cfg (Vector)";
inline const std::string kLibraryLayer = "Error reading the Scenery Layer from Scenery.cfg (Vector)";
inline const std::string kRequestTitle = "Error reading the Scenery title from BrackenfelloquistConfig.ini";
inline const std::string kRequestPath = "Error reading the Scenery path from BrackenfelloquistConfig.ini";
inline const std::string kTitleNotInCodePage =
    "Error reading the Scenery title from BrackenfelloquistConfig.ini: it holds a character the Scenery.cfg cannot "
    "hold, nothing was changed";
inline const std::string kPathNotInCodePage =
    "Error reading the Scenery path from BrackenfelloquistConfig.ini: it holds a character the Scenery.cfg cannot "
    "hold, nothing was changed";
// This is the only message ending in a newline, and that newline is part of the expected text.
inline const std::string kCorrupt = "Error in Layer values. The Scenery.cfg is corrupt.\n";
inline const std::string kEmpty = "Error: Empty vectors (1).";
inline const std::string kWriteFailed = "Error writing Scenery.cfg";
inline const std::string kNoNumberLeft =
    "Error writing Scenery.cfg: the library has no area number left after Area.999";

inline const std::string kAreaNameRepeated =
    "Error writing Scenery.cfg: the scenery's section name is in the library twice, nothing was changed";

// The request of most cases.
inline const std::string kTitle = "Brackenfell Valley Airfield";
// The escaped backslash gives one backslash, a Windows-style separator.
inline const std::string kPath = "Addon Scenery\\Brackenfell Valley";

// A configuration file; a key left out when its value is nullopt.
inline std::string config(const std::string& target, const std::optional<std::string>& title = kTitle,
                          const std::optional<std::string>& path = kPath) {
    // Lines end in CRLF, and the Target key is always written, even when the target is empty.
    std::string text = "[Config]\r\nTarget=" + target + "\r\n";
    // Only nullopt drops a key, while an empty string still writes "Title=". For example,
    // config("FSX", std::nullopt) yields a Target line and a Path line but no Title line.
    if (title) text += "Title=" + *title + "\r\n";
    if (path) text += "Path=" + *path + "\r\n";
    return text;
}

}  // namespace bfq::test
