// The door's text output: every operation acts on the local console and, when
// a caller is connected, on the caller's terminal through ANSI sequences over
// the comm layer. The remote side is served first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::door {

// Text for both screens. Each of these counts in State().TextWrites, so that
// a line being typed knows when something else wrote over it.
void DoorWrite(std::string_view text);
void DoorWriteLine(std::string_view text);
void DoorClearScreen();
void DoorSetForeground(int color);  // 0..31
void DoorSetBackground(int color);  // 0..7
void DoorSetColor(int foreground, int background);
void DoorGotoXY(int x, int y);
// Back to column 1 of the cursor's row, to write over it. The caller's
// terminal gets CR and clear-to-end-of-line, which need no row number: the
// caller's screen may be taller than the local window, so the rows differ.
// Locally the row's text stays until it is written over.
void DoorRestartLine();
// The cursor is in the first column (of the local screen, which mirrors the
// caller's column).
bool DoorAtLineStart();

// Sends text to the caller; a missing carrier ends the session first.
void RemoteSend(std::string_view text);

// The local console's colours (applied only when LocalColor).
void LocalSetForeground(int color);
void LocalSetBackground(int color);
void HideCursor();
void ShowCursor();
void ShowLocalScreenOffNotice();

// Writes on the local console only, with its current colours.
void LocalWrite(std::string_view text);
void LocalWriteLine(std::string_view text);

// The ANSI sequence that moves the caller's terminal from the remembered
// colours (from_fg, from_bg) to the requested ones, as the colour setters send
// it; empty when nothing needs to be sent.
std::string AnsiForeground(int color, int from_fg, int from_bg);
std::string AnsiBackground(int color, int from_fg);
std::string AnsiColor(int foreground, int background, int from_fg, int from_bg);

}  // namespace kiv::door
