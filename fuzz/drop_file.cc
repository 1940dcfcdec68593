// Every drop-file reader on any file: the first byte picks the BBS type (and
// so the reader and the file's name), the rest is the file. ReadDropFile
// also cleans and caps what the reader gave, as a start-up would.
#include <iterator>
#include <string_view>

#include "doorkit/bbs_type.h"
#include "doorkit/command_line.h"
#include "doorkit/door_session.h"
#include "doorkit/drop_file.h"
#include "fuzz_support.h"

namespace {

using kiv::door::BbsType;

struct Reader {
  BbsType type;
  const char* file_name;
};

// Node 1 (the default) reads DORINFO1.DEF.
constexpr Reader kReaders[] = {
    {BbsType::kQuick, "DORINFO1.DEF"},   {BbsType::kRbbs, "DORINFO1.DEF"},
    {BbsType::kDorinfo1, "DORINFO1.DEF"}, {BbsType::kPcb12, "PCBOARD.SYS"},
    {BbsType::kPcb14, "PCBOARD.SYS"},    {BbsType::kPcb15, "PCBOARD.SYS"},
    {BbsType::kWwiv, "CHAIN.TXT"},       {BbsType::kPhoenix, "INFO.BBS"},
    {BbsType::kDoorSys, "DOOR.SYS"},     {BbsType::kSpitfire, "SFDOORS.DAT"},
    {BbsType::kTwoAm, "JUMPER.DAT"},     {BbsType::kTribbs, "TRIBBS.SYS"},
    {BbsType::kDoor32, "DOOR32.SYS"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Reader& reader = kReaders[fuzz::TakeByte(input) % std::size(kReaders)];
  testing::TempDir& dir = fuzz::Scratch();
  dir.WriteFile(reader.file_name, std::string(input));
  testing::DoorFixture door;
  door::SetCommandLine({});
  door::WritableConfig().BbsType = reader.type;
  door::WritableConfig().DropFilePath = dir.path() + "/";
  fuzz::Survive([] { door::ReadDropFile(); });
  return 0;
}
