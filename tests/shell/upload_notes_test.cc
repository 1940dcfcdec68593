// The lines a caller is told after an upload: each skip and why, each file
// stored under a name of its own, and the cut or the broken-off end.
#include "shell/upload_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/shell_fixture.h"
#include "zmodem/transfer_services.h"

namespace kiv::shell {
namespace {

using zmodem::UploadNote;
using zmodem::UploadStop;

const std::string kRed = "\x1b[31m";
const std::string kGrey = "\x1b[0m";

std::string Warning(const std::string& text) { return kRed + text + kGrey + "\r\n"; }

class UploadNotesTest : public CallerShellFixture {
 protected:
  void SetUpVisit() override { zmodem::UseTransferServices(nullptr, nullptr); }
  void TearDown() override {
    zmodem::UseTransferServices(nullptr, nullptr);
    CallerShellFixture::TearDown();
  }
  std::string Told(bool finished) {
    TellUploadNotes(finished, 50000);
    return line_.Received();
  }
};

TEST_F(UploadNotesTest, EachNoteIsOneLineThatNamesTheFileAndWhy) {
  struct Case {
    UploadNote note;
    std::string line;
  } cases[] = {
      {{UploadStop::kAlreadyHere, "OLD.TXT", ""},
       "OLD.TXT was skipped: a file of that name is here already."},
      {{UploadStop::kOverAllowance, "BIG.ZIP", ""},
       "BIG.ZIP was skipped: it would take your files past 50000 bytes."},
      {{UploadStop::kNoRoom, "BIG.ZIP", ""}, "The BBS's disk is nearly full: BIG.ZIP was skipped."},
      {{UploadStop::kStoredApart, "README.TXT", "README~89F43909.TXT"},
       "README.TXT came twice: the second is stored as README~89F43909.TXT."},
      {{UploadStop::kCutAtAllowance, "LIAR", ""},
       "Your files reached 50000 bytes: the upload was cut, the part received kept."},
      {{UploadStop::kCutAtReserve, "LIAR", ""},
       "The BBS's disk is nearly full: the upload was cut, the part received kept."},
  };
  for (const Case& c : cases) EXPECT_EQ(UploadNoteLine(c.note, 50000), c.line);
}

// A name is the caller's text: a grave accent in it is no colour code.
TEST_F(UploadNotesTest, NotesAreToldInOrderWithNamesAsTheyAre) {
  zmodem::NoteUpload({UploadStop::kAlreadyHere, "A`4B", ""});
  zmodem::NoteUpload({UploadStop::kStoredApart, "R.TXT", "R~1.TXT"});
  zmodem::NoteUpload({UploadStop::kAlreadyHere, "A`4B", ""});  // offered again: told once
  EXPECT_EQ(Told(true), Warning("A`4B was skipped: a file of that name is here already.") +
                            Warning("R.TXT came twice: the second is stored as R~1.TXT."));
}

// An upload that broke off says so, unless a cut has said why.
TEST_F(UploadNotesTest, ABrokenOffUploadIsToldUnlessACutSaysWhy) {
  EXPECT_EQ(Told(true), "");
  EXPECT_EQ(Told(false), Warning("The upload did not finish."));
  zmodem::NoteUpload({UploadStop::kOverAllowance, "BIG.ZIP", ""});
  EXPECT_EQ(Told(false),
            Warning("BIG.ZIP was skipped: it would take your files past 50000 bytes.") +
                Warning("The upload did not finish."));
  zmodem::UseTransferServices(nullptr, nullptr);
  zmodem::NoteUpload({UploadStop::kCutAtReserve, "PART", ""});
  EXPECT_EQ(Told(false),
            Warning("The BBS's disk is nearly full: the upload was cut, the part received kept."));
}

}  // namespace
}  // namespace kiv::shell
