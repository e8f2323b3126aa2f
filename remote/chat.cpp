#include "remote/chat.h"

#include "config/config_block.h"
#include "config/startup.h"
#include "console/sound.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "remote/list_screens.h"
#include "remote/operator_menu.h"
#include "serial/intake.h"
#include "zmodem/peer.h"

ChatState Chat;

namespace {

constexpr uint8_t kCtrlG = 7;
constexpr uint8_t kHorizontalLine = 196;
constexpr uint8_t kFirstActivityCode = 200;
// Blank, up arrow, "Remote", vertical bar, "Local", down arrow: 20 characters.
constexpr char kDividerLabel[] = " \x18 Remote \xB3 Local \x19 ";
static_assert(sizeof kDividerLabel - 1 == 20);

bool Printable(uint8_t ch) {
    return ch != '\r' && ch != '\n' && ch != '\b' && ch != '\a';
}

// Ends the pane's full line; a word that began late moves whole to the next one.
void EndFullLine(ChatPane& p) {
    WriteText(" \b");
    if (p.WordStart <= kChatWordMoveColumn) {
        WriteLn();
    } else {
        while (WhereX() > p.WordStart) WriteText("\b \b");
        WriteLn();
        WriteText(p.WordBuffer);
    }
    // The new line has no blank yet: a word that fills it breaks at the margin.
    p.WordStart = 0;
}

void DrawPane(ChatPane& p, const std::string& text, uint8_t colour, uint8_t sound) {
    Window(p.left, p.top, p.right, p.bottom);
    GotoXY(p.x, p.y);
    TextColor(colour);
    for (const char c : text) {
        const uint8_t ch = static_cast<uint8_t>(c);
        PlaySound(sound);
        if (ch == '\r') WriteText(" \b");  // wipes the cursor mark
        // Only a character that needs a cell finds the line full: a backspace
        // or line end at the margin acts on the line as it is.
        if (WhereX() > kChatLineEnd && Printable(ch)) EndFullLine(p);
        if (ch == '\b') WriteText("\b  \b");
        WriteChar(ch);
        if (ch != '\r') WriteCursorMark();
        if (ch == ' ') {
            p.WordStart = static_cast<uint8_t>(WhereX());
            p.WordBuffer.clear();
        } else if (ch == '\n') {
            p.WordStart = 0;
            p.WordBuffer.clear();
        } else if (ch != '\r' && p.WordBuffer.size() < kChatWordMax) {
            p.WordBuffer.push_back(c);
        }
    }
    p.x = WhereX();
    p.y = WhereY();
}

void SetPane(ChatPane& p, int top, int bottom) {
    const ScreenRegion& w = Startup.WorkArea;
    p = ChatPane{};
    p.left = w.left;
    p.right = w.right;
    p.top = top;
    p.bottom = bottom;
}

}  // namespace

void ChatReset() {
    Chat = ChatState{};
}

void OpenChat() {
    ClearWorkArea();
    const ScreenRegion& w = Startup.WorkArea;
    const int height = w.bottom - w.top + 1, width = w.right - w.left + 1;
    const int divider = height / 2;
    const uint8_t attr = TextAttr();
    GotoXY(1, divider);
    TextColor(CfgByte(CfgColourFrame));
    for (int i = 0; i < width; ++i) WriteChar(kHorizontalLine);
    GotoXY(width / 2 - 10, divider);
    TextColor(CfgByte(CfgColourTitle));
    TextBackground(CfgByte(CfgColourTitleBack));
    WriteText(kDividerLabel);
    SetTextAttr(attr);
    SetPane(Chat.Remote, w.top, w.top + divider - 2);
    SetPane(Chat.Local, w.top + divider, w.bottom);
    SetActiveFunction(FunctionChat);
    Chat.PageQuestion = false;
    ReplayChatHistories();
    DrawChat();
}

void ChatKey(uint8_t c) {
    if (Chat.PageQuestion) {
        Chat.PageQuestion = false;
        if (c == 'Y' || c == 'y') {
            SetChatLocalText("Yes\r\n");
            DrawChat();
            SendActivityCode(ActivityPage);
            SendActivityCode(ActivityChat);
            SetChatLocalText("Remote is being paged.\r\n");
        } else {
            SetChatLocalText("No\r\n");
        }
    } else if (c == kCtrlG) {
        if (Peer.PeerPageAllowed) {
            SetChatLocalText("\r\n\r\nPage remote user (Y/N) ? ");
            Chat.PageQuestion = true;
        } else {
            SetChatLocalText("\r\n\r\nRemote user has page turned off.\r\n");
        }
    } else if (c < kFirstActivityCode) {
        // The peer would take 200 and above as an activity code.
        SendSideChar(c);
    }
    DrawChat();
}

void DrawChat() {
    const uint8_t attr = TextAttr();
    const ChatTexts texts = TakeChatTexts();
    DrawPane(Chat.Remote, texts.remote, CfgByte(CfgColourChatReceived),
             CfgByte(CfgSoundChatReceived));
    DrawPane(Chat.Local, texts.local, CfgByte(CfgColourChatTyped), CfgByte(CfgSoundChatTyped));
    const ScreenRegion& w = Startup.WorkArea;
    Window(w.left, w.top, w.right, w.bottom);
    GotoXY(Chat.Local.x + Chat.Local.left - w.left, Chat.Local.y + Chat.Local.top - w.top);
    MarkRemoteTextSeen();
    SetTextAttr(attr);
}

const OperatorFunctionRow kChatRow = {
    .function = FunctionChat,
    .scan = ScanF7,
    .activity = ActivityChat,
    .talksWithPeer = true,
    .open =
        [](bool) {
            if (Intake.PeerCopy) return OpenChat();
            ClearWorkArea();
            WriteLn("This option is only available when connected to another KOBALIN.");
            SetActiveFunction(FunctionNone);
        },
    // Function keys and arrows keep their meaning: only characters are chat.
    .key =
        [](uint16_t key) {
            if (key < kExtendedKey && Intake.PeerCopy) ChatKey(static_cast<uint8_t>(key));
        },
    .draw = DrawChat,
    // No peer character waits for the next key.
    .peer = [](uint8_t) { OperatorMenuRefresh(); },
};
