// The control file reader on any kiv.cfg: keywords, port table, colours,
// time cap. A bad line may end the door with its message; nothing may crash.
#include "doorkit/command_line.h"
#include "doorkit/control_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv;
  testing::TempDir& dir = fuzz::Scratch();
  dir.WriteFile("kiv.cfg", fuzz::Text(data, size));
  testing::DoorFixture door;
  door::SetCommandLine({});
  fuzz::Survive([&] { door::ReadControlFile(dir / "kiv.cfg"); });
  return 0;
}
