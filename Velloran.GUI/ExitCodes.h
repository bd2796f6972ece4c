#pragma once

namespace Velloran::Gui {

// How the signing application tells its starter the outcome (with one line on standard
// output for the refusals).
enum ExitCode : int {
    ExitCodeSigned = 0,
    ExitCodeCancelled = 1,  // also: the launching bridge service has gone
    ExitCodeAnotherInstance = 2,
    ExitCodeMissingFilePath = 3,
    ExitCodeFileDoesNotExist = 4,
    ExitCodeInvalidFile = 5,  // also: the PDF has no pages
    ExitCodeSignatureImageDoesNotExist = 6,
    ExitCodeInvalidSignatureImage = 7,
};

// The line that goes with ExitCodeInvalidFile: the command line's check and a document the
// PDF library cannot use.
inline constexpr const char* InvalidFileMessage = "Invalid file.";

}  // namespace Velloran::Gui
