// telnet_peer: a small telnet client that relays a program over the link.
//
//   telnet_peer HOST PORT PROGRAM [ARGS...]
//
// Connects to HOST:PORT (trying again for up to ten seconds, so a test can
// start it beside a program that is still opening its listening socket),
// starts PROGRAM with a socket as its standard input and output, and relays
// between the two as a telnet client in binary mode: 0xFF doubled towards the
// link and undoubled from it, BINARY and SUPPRESS-GO-AHEAD accepted both
// ways, every other option refused, commands and sub-negotiations dropped.
// It is written apart from the program's own codec on purpose, as the
// simplest client that would work, so the two are tested against each
// other. Ends when either side closes; exits with the program's exit code.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

int Connect(const char* host, const char* port) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        addrinfo hints = {}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host, port, &hints, &res) == 0) {
            const int fd = socket(res->ai_family, SOCK_STREAM, 0);
            const bool ok = connect(fd, res->ai_addr, res->ai_addrlen) == 0;
            freeaddrinfo(res);
            if (ok) return fd;
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool WriteAll(int fd, const std::string& s) {
    for (size_t done = 0; done < s.size();) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Decoder state for what comes from the link.
struct FromLink {
    int state = 0;  // 0 data, 1 after IAC, 2 option due, 3 in SB, 4 SB after IAC
    unsigned char verb = 0;
    bool answered[2][256] = {};  // [0] our WILL/WONT, [1] our DO/DONT, sent once per option
};

void Decode(FromLink& d, const unsigned char* in, ssize_t n, std::string* data,
            std::string* replies) {
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char b = in[i];
        switch (d.state) {
            case 0:
                if (b == IAC)
                    d.state = 1;
                else
                    data->push_back(static_cast<char>(b));
                break;
            case 1:
                d.state = 0;
                if (b == IAC) {
                    data->push_back(static_cast<char>(IAC));
                } else if (b >= WILL) {
                    d.verb = b;
                    d.state = 2;
                } else if (b == SB) {
                    d.state = 3;
                }
                break;
            case 2: {
                d.state = 0;
                const bool wanted = b == 0 || b == 3;
                const bool aboutUs = d.verb == DO || d.verb == DONT;
                const bool asked = d.verb == DO || d.verb == WILL;
                if (!asked || d.answered[aboutUs ? 0 : 1][b]) break;
                d.answered[aboutUs ? 0 : 1][b] = true;
                const unsigned char reply = aboutUs ? (wanted ? WILL : WONT) : (wanted ? DO : DONT);
                *replies += std::string{static_cast<char>(IAC), static_cast<char>(reply),
                                        static_cast<char>(b)};
                break;
            }
            case 3:
                if (b == IAC) d.state = 4;
                break;
            case 4:
                d.state = b == SE ? 0 : 3;
                break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: telnet_peer HOST PORT PROGRAM [ARGS...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int link = Connect(argv[1], argv[2]);
    if (link < 0) {
        std::perror("telnet_peer: connect");
        return 2;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        close(pair[0]);
        close(pair[1]);
        close(link);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    close(pair[1]);
    const int prog = pair[0];
    FromLink decoder;
    unsigned char buf[16384];
    for (bool open = true; open;) {
        pollfd fds[2] = {{link, POLLIN, 0}, {prog, POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) break;
        if (fds[0].revents) {
            const ssize_t n = read(link, buf, sizeof buf);
            if (n <= 0) break;
            std::string data, replies;
            Decode(decoder, buf, n, &data, &replies);
            open = WriteAll(link, replies) && WriteAll(prog, data);
        }
        if (open && fds[1].revents) {
            const ssize_t n = read(prog, buf, sizeof buf);
            if (n <= 0) break;
            std::string out;
            for (ssize_t i = 0; i < n; ++i) {
                out.push_back(static_cast<char>(buf[i]));
                if (buf[i] == IAC) out.push_back(static_cast<char>(IAC));
            }
            open = WriteAll(link, out);
        }
    }
    close(link);
    close(prog);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
