#include "doorkit/door_session.h"

#include <utility>

#include "doorkit/comm.h"
#include "doorkit/door_monitor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program_end.h"

namespace kiv::door {

namespace {

DoorConfig config;
DoorState state;
platform::Console* console_override = nullptr;
platform::Clock* clock_override = nullptr;

platform::Console& DefaultConsole() {
  static platform::Console console;
  return console;
}

}  // namespace

const DoorConfig& Config() { return config; }
DoorConfig& WritableConfig() { return config; }
DoorState& State() { return state; }

platform::Console& LocalConsole() {
  return console_override ? *console_override : DefaultConsole();
}

platform::Clock& SessionClock() {
  return clock_override ? *clock_override : platform::RealClock();
}

void UseConsole(platform::Console* console) { console_override = console; }
void UseClock(platform::Clock* clock) { clock_override = clock; }
bool ConsoleSubstituted() { return console_override != nullptr; }

void ResetDoorSession() {
  config = DoorConfig{};
  state = DoorState{};
  ResetComm();
  EndMonitor();
}

ClockReading ReadClock() {
  platform::TimeOfDay now = SessionClock().Now();
  return {static_cast<uint16_t>(now.hour), static_cast<uint16_t>(now.minute),
          static_cast<uint16_t>(now.second)};
}

int64_t ReadMilliseconds() { return SessionClock().Milliseconds(); }

void StopProgram(std::string reason) { throw platform::OrderlyStop(std::move(reason)); }

void FailAtStart(int err, std::string reason) {
  throw platform::StartFailure(err, std::move(reason));
}

void RuntimeError(int err, std::string_view what) { throw platform::RuntimeFailure(err, what); }

}  // namespace kiv::door
