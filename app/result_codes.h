/*
 * Pairs each outcome that ends a run with the signed code it exits with and the text it prints;
 * resultOf looks an outcome up in kResults. Several outcomes share a code, so a code alone does
 * not always tell which failure happened. -14 covers five library reading failures, -16 four write
 * refusals, and -4 both a section without Layer and a configuration without Target. Removal reuses
 * 1 and 2 with its own texts.
 */
#pragma once

#include <array>
#include <cstdint>

#include "outcome.h"

namespace bfq {

// The signed result of a run, also the process exit status.
using RunResult = std::int32_t;

// Every way a run can end, with its code and the exact text it prints. The
// reports of codes 1 and 2 hold the request's title in place of %s.
struct ResultEntry {
    // The key resultOf matches on. Continue and LibraryChangedSinceRead have no row, since neither
    // ends a run.
    Outcome outcome;
    // Negative for every failure; 1 or 2 only for the four outcomes that report a scenery by its
    // title.
    RunResult code;
    // When namesTitle is set, this is a format with exactly one %s.
    const char* text;
    // True only for Activated, AlreadyPresent, Removed and NotInLibrary. No other text holds a %.
    bool namesTitle;
};

// The dashed rule framing the four title reports, joined into their literals at compile time. It
// is undefined after the table so it does not reach files that include this header.
#define BFQ_RULE "------------------------------------------------------"

// std::array deduces its element type and its size, 25 rows, from these initializers. An outcome
// that ends a run needs a row here for resultOf to find it.
inline constexpr std::array kResults = {
    ResultEntry{Outcome::Activated, 1, "\n" BFQ_RULE "\n\nThe scenery %s was activated\n\n" BFQ_RULE "\n\n", true},
    ResultEntry{Outcome::AlreadyPresent, 2,
                "\n" BFQ_RULE "\n\nThe scenery %s already exists in the Scenery Library. \n\n" BFQ_RULE "\n\n", true},
    ResultEntry{Outcome::InvalidTarget, -1, "Invalid Target Simulator!!!", false},
    ResultEntry{Outcome::LibraryTitleMissing, -2, "Error reading the Scenery title from Scenery.cfg (Vector)", false},
    ResultEntry{Outcome::LibraryPathMissing, -3, "Error reading the Scenery path from Scenery.cfg (Vector)", false},
    ResultEntry{Outcome::LibraryLayerMissing, -4, "Error reading the Scenery Layer from Scenery.cfg (Vector)", false},
    ResultEntry{Outcome::TargetMissing, -4, "Error reading the Target Simulator from BrackenfelloquistConfig.ini",
                false},
    ResultEntry{Outcome::RequestTitleMissing, -5, "Error reading the Scenery title from BrackenfelloquistConfig.ini",
                false},
    ResultEntry{Outcome::RequestPathMissing, -6, "Error reading the Scenery path from BrackenfelloquistConfig.ini",
                false},
    ResultEntry{Outcome::LayersCorrupt, -7, "Error in Layer values. The Scenery.cfg is corrupt.\n", false},
    ResultEntry{Outcome::EmptyLists, -9, "Error: Empty vectors (1).", false},
    ResultEntry{Outcome::LibraryUnreadable, -14, "Error reading the Scenery.cfg file", false},
    ResultEntry{Outcome::LibraryPathTooLong, -14,
                "Error reading the Scenery.cfg file: its path is longer than 256 characters", false},
    ResultEntry{Outcome::LibraryBusy, -14,
                "Error reading the Scenery.cfg file: another run kept it busy for too long, nothing was changed",
                false},
    ResultEntry{Outcome::LibraryNotHeld, -14,
                "Error reading the Scenery.cfg file: it could not be held against other runs, nothing was changed",
                false},
    ResultEntry{Outcome::OutOfMemory, -14, "Error reading the Scenery.cfg file: not enough memory", false},
    ResultEntry{Outcome::NoAppDataFolder, -15, "The program couldn't find the Common application data folder",
                false},
    ResultEntry{Outcome::WriteFailed, -16, "Error writing Scenery.cfg", false},
    ResultEntry{Outcome::NoAreaNumberLeft, -16,
                "Error writing Scenery.cfg: the library has no area number left after Area.999", false},
    ResultEntry{Outcome::CopyLeftBeside, -16,
                "Error writing Scenery.cfg: an interrupted run left Scenery.cfg.bfq-backup beside it; compare the two, "
                "keep the whole one as Scenery.cfg and remove Scenery.cfg.bfq-backup",
                false},
    ResultEntry{Outcome::RequestTitleNotInCodePage, -5,
                "Error reading the Scenery title from BrackenfelloquistConfig.ini: it holds a character the "
                "Scenery.cfg cannot hold, nothing was changed",
                false},
    ResultEntry{Outcome::RequestPathNotInCodePage, -6,
                "Error reading the Scenery path from BrackenfelloquistConfig.ini: it holds a character the "
                "Scenery.cfg cannot hold, nothing was changed",
                false},
    // --remove, for uninstallers.
    ResultEntry{Outcome::Removed, 1, "\n" BFQ_RULE "\n\nThe scenery %s was removed\n\n" BFQ_RULE "\n\n", true},
    ResultEntry{Outcome::NotInLibrary, 2,
                "\n" BFQ_RULE "\n\nThe scenery %s is not in the Scenery Library.\n\n" BFQ_RULE "\n\n", true},
    ResultEntry{Outcome::AreaNameRepeated, -16,
                "Error writing Scenery.cfg: the scenery's section name is in the library twice, nothing was changed",
                false},
};

#undef BFQ_RULE

// The entry of an outcome that ends the run.
const ResultEntry& resultOf(Outcome outcome);

}  // namespace bfq
