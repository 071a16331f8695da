// The conversion as the user sees it: files opened, the notice and the question before a
// sound is replaced, the progress row.
#pragma once

#include "console/text_console.h"
#include "convert/file_names.h"
#include "convert/game_walk.h"
#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Asked, after the notice, whether an existing output with content may be replaced: shows
// the question (ReplaceQuestionText) and returns what the user answers. Empty: nobody is
// asked, and it is replaced.
using ReplaceQuestion = std::function<bool()>;

// What the question says, and what follows any answer but yes.
inline constexpr std::string_view ReplaceQuestionText =
    "Press Y to replace it, any other key to leave it as it is.";
inline constexpr std::string_view KeptText = "The output file is left as it was.";

// How a conversion that did not fail ended: the output written, or left as it was after
// the user's no.
enum class Conversion { Written, Declined };

// What a conversion found that its user should know, whatever its outcome, by names in the
// output's folder: the old sound's copies that earlier runs which did not end left beside
// the output, and the one this run left there, where it failed and could not put the old
// sound back into the output; and, once it is written, what the game makes of it.
struct Findings {
    std::vector<std::string> oldSoundsBeside;
    std::string oldSoundLeft;
    // After a conversion written to a file or a device: what the game will play of it.
    std::optional<GameView> game;
};

// Converts names.inputPath into a repeating VOC at names.outputPath, replacing an existing
// output (after a notice, and the user's yes where `mayReplace` asks) unless it is the input
// itself, with the progress row up to its "Done". The outcome's message is the caller's;
// what it found goes into `findings`.
Result<Conversion> convertToRepeating(const FileNames &names, TextConsole &console,
                                      const ReplaceQuestion &mayReplace, Findings &findings);

} // namespace tarnwick
