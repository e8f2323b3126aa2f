#include "zmodem/receiver.h"

ReceiverState Receiver;

void ReceiverReset() {
    Receiver = ReceiverState{};
}

int ReceiveBatch(const std::string& dir) {
    Receiver.ReceiveDir = dir;
    return -1;
}
int OfferReceive() {
    return -1;
}
int OpenIncoming() {
    return -1;
}
int ReceiveFile() {
    return -1;
}
int ReceiveFiles() {
    return -1;
}
void AckFinish() {}
const std::string& ReceivingName() {
    return Receiver.ReceivingName;
}

std::string SafeReceivedName(std::string_view name) {
    size_t cut = name.find_last_of(":\\/");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string s(name);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool UsableReceivedName(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

uint32_t DosDateOfUnixSeconds(int64_t seconds) {
    (void)seconds;
    return 0;
}
