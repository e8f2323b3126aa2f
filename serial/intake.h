// Line intake and side channel.
//
// PumpInput moves bytes from the driver's receive ring into the protocol's
// 512-byte IntakeRing. On the way it takes out side-channel pairs (SO and one
// payload byte) while the peer is a copy of this program, and in standard
// escape mode drops XON and XOFF. SendSideChar sends such pairs.
//
// The pairs carry no check of their own and are never sent again: a bit
// error in a pair changes or loses that one character (or code), and a data
// byte that an error turns into SO takes the byte after it as a character.
// The data bytes lost that way fail the subpacket's CRC and the transfer
// sends them again; the characters are what arrived.
#pragma once

#include <cstdint>
#include <string>

constexpr int kIntakeSize = 512;
constexpr uint8_t SO = 0x0E;

// Activity codes that a copy sends over the side channel: what its operator
// is doing; 200-219 are the game group, 230 a page.
enum ActivityCode : uint8_t {
    ActivityFourInARow = 200,
    ActivityGuessANumber = 201,
    ActivityBlackjack = 202,
    ActivityTrivia = 203,
    ActivityGameLast = 219,
    ActivitySendList = 220,
    ActivityReceiveList = 221,
    ActivitySdos = 222,
    ActivityParameters = 223,
    ActivityTraffic = 224,
    ActivityMessages = 225,
    ActivityChat = 226,
    ActivityGames = 227,
    ActivityMail = 228,
    ActivityExit = 229,
    ActivityPage = 230,
};

struct IntakeState {
    bool PeerCopy = false;
    uint8_t EscapeMode = 1;  // 1 standard, 2 KOTURBO; the frame layer sets it
    bool SidePending = false;
    uint8_t ring[kIntakeSize + 1];  // indices 1-512
    uint16_t count = 0, writeIndex = 1, readIndex = 1;
    uint8_t PeerActivity = 255;
    bool PageAlertRequest = false;
    uint8_t GameInitiator = 0;
    std::string ChatRemoteText, ChatRemoteHistory;
    std::string ChatLocalText, ChatLocalHistory;
    bool NewRemoteText = false;
    // Pairs that found the transmit ring full, in order, until FlushSidePairs.
    std::string SideBacklog;
};
extern IntakeState Intake;

// Start values of the run.
void IntakeReset();
// The peer answered as a copy of this program: the side channel is open.
void IntakeSetPeerCopy();
// EscapeStandard or EscapeTurbo (the frame layer's SetEscapeMode).
void IntakeSetEscapeMode(uint8_t mode);
// Whether the peer paged since the last call; clears the request.
bool TakePageAlertRequest();
// This side began a game, unless the peer began one first.
void ClaimGameInitiator();
// The chat characters waiting to be drawn, taken out of the record.
struct ChatTexts {
    std::string remote, local;
};
ChatTexts TakeChatTexts();
// The chat panes are drawn afresh: what waits to be drawn is each history.
void ReplayChatHistories();
// What the local pane shows next, in place of what waited.
void SetChatLocalText(std::string text);
// The remote pane has shown what came.
void MarkRemoteTextSeen();
// Intake step without restarting the inactivity timeout (byte output, activity codes, StreamFile).
void PumpInput();
// Intake step that restarts the inactivity timeout for every chat character taken in.
void PumpInputActive();
// Runs PumpInputActive, then tells whether IntakeRing holds a byte.
bool LineByteWaiting();
// Takes one byte of IntakeRing, or TIMEOUT (-2) when it is empty.
int LineTakeByte();
// The bytes LineTakeByte would take next that lie in one run of the ring (up
// to its end): their count, 0 when it is empty; *bytes points at the first.
int IntakeSpan(const uint8_t** bytes);
// Takes the first n bytes of the span out of the ring, as n calls of
// LineTakeByte would, but without showing them in the traffic view.
void IntakeConsume(int n);
// Runs PumpInputActive and gives the byte LineTakeByte would take, leaving
// it waiting; -1 when IntakeRing is empty.
int LinePeekByte();
// Empties IntakeRing.
void IntakeDiscard();
// Sends SO and the byte ahead of the data queued in the driver
// (ComWriteUrgent), which never puts them inside an escape; CR is followed
// by LF. Never waits: with the driver's urgent queue full (a held line) the
// pair waits in SideBacklog, behind any pair already there.
void SendSideChar(uint8_t byte);
// Moves the waiting pairs that fit into the driver's urgent queue; with
// `wait`, all of them, waiting for room.
void FlushSidePairs(bool wait = false);
// Whether pairs wait in SideBacklog.
bool SidePairsWaiting();
