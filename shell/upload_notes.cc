/*
 * Words the upload engine's notes for the caller and writes them to the door. TellUploadNotes
 * takes the notes in the order the engine lists them, gets each one's text from UploadNoteLine and
 * prints it in the warning colour.
 */
#include "shell/upload_notes.h"

#include <string_view>

#include "doorkit/door_output.h"
#include "shell/color_codes.h"

namespace kiv::shell {

namespace {

// A line in the colour of warnings; its text is written as it is.
void WriteWarningLine(std::string_view text) {
  WriteColorCoded("`4");
  // DoorWrite, not WriteColorCoded: a backquote in an uploaded file's name would otherwise be
  // taken for the start of a colour code.
  door::DoorWrite(text);
  WriteColorCodedLine("`7");
}

}  // namespace

std::string UploadNoteLine(const zmodem::UploadNote& note, int64_t max_user_size) {
  const std::string limit = std::to_string(max_user_size);
  switch (note.what) {
    case zmodem::UploadStop::kAlreadyHere:
      return note.name + " was skipped: a file of that name is here already.";
    case zmodem::UploadStop::kOverAllowance:
      return note.name + " was skipped: it would take your files past " + limit + " bytes.";
    case zmodem::UploadStop::kNoRoom:
      return "The BBS's disk is nearly full: " + note.name + " was skipped.";
    case zmodem::UploadStop::kStoredApart:
      return note.name + " came twice: the second is stored as " + note.stored_as + ".";
    case zmodem::UploadStop::kCutAtAllowance:
      return "Your files reached " + limit + " bytes: the upload was cut, the part received kept.";
    case zmodem::UploadStop::kCutAtReserve:
      return "The BBS's disk is nearly full: the upload was cut, the part received kept.";
  }
  // A value outside the cases above gives an empty line.
  return {};
}

void TellUploadNotes(bool finished, int64_t max_user_size) {
  for (const zmodem::UploadNote& note : zmodem::UploadNotes()) {
    WriteWarningLine(UploadNoteLine(note, max_user_size));
  }
  // Skips alone don't explain an unfinished upload, so after them this line still appears.
  if (!finished && !zmodem::UploadWasCut()) WriteColorCodedLine("`4The upload did not finish.`7");
}

}  // namespace kiv::shell
